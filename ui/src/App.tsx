import type { JSX } from "preact";
import { useLayoutEffect } from "preact/hooks";
import { MainLayout } from "./components/MainLayout";
import { LiveRegion } from "./components/LiveRegion";
import { UpdateDialog } from "./components/update_dialog/UpdateDialog";
import { AppContext, useApp, type AppContextValue } from "./context";
import { HomePage, LoginPage, ServersPage, SettingsPage } from "./pages/pages";
import type { Route } from "./schema";
import { STYLE_SECTIONS } from "./styles";

const SIGNED_IN_PAGES: Readonly<Record<Exclude<Route, "/login">, () => JSX.Element>> = {
  "/": HomePage,
  "/servers": ServersPage,
  "/settings": SettingsPage,
};

/** The router's outlet: the login page stands alone, the others sit in the main layout. */
function Outlet() {
  const route = useApp().store.slices.route.value;
  if (route === "/login") return <LoginPage />;
  const Page = SIGNED_IN_PAGES[route] ?? HomePage;
  return (
    <MainLayout>
      <Page />
    </MainLayout>
  );
}

function Frame() {
  const { store } = useApp();
  const theme = store.slices.theme.value;
  const appName = store.slices.texts.value["app_name"];
  // The resolved language, also when the setting is "System".
  const lang = store.slices.texts.value["lang"];
  useLayoutEffect(() => {
    if (appName) document.title = appName;
  }, [appName]);
  // Before the frame is painted: the language picks the faces of the interface font list, and
  // setting it after the first frame would resolve every face again and redraw the page.
  useLayoutEffect(() => {
    if (lang) document.documentElement.lang = lang;
  }, [lang]);
  return (
    <div class={`app ${theme === "Light" ? "theme-light" : "theme-dark"}`}>
      <Outlet />
      <UpdateDialog />
      <LiveRegion />
    </div>
  );
}

export function App({ value }: { readonly value: AppContextValue }) {
  return (
    <AppContext.Provider value={value}>
      {STYLE_SECTIONS.map((css, i) => (
        <style key={i}>{css}</style>
      ))}
      {value.store.ready.value && <Frame />}
    </AppContext.Provider>
  );
}
