import type { JSX } from "preact";
import { useEffect } from "preact/hooks";
import { MainLayout } from "./components/MainLayout";
import { LiveRegion } from "./components/LiveRegion";
import { UpdateDialog } from "./components/update_dialog/UpdateDialog";
import { AppContext, useApp, type AppContextValue } from "./context";
import { HomePage, LoginPage, ServersPage, SettingsPage } from "./pages/pages";
import type { Language, Route } from "./schema";
import { STYLE_SECTIONS } from "./styles";

const SIGNED_IN_PAGES: Readonly<Record<Exclude<Route, "/login">, () => JSX.Element>> = {
  "/": HomePage,
  "/servers": ServersPage,
  "/settings": SettingsPage,
};

const LANGUAGE_TAGS: Readonly<Record<Exclude<Language, "System">, string>> = {
  En: "en",
  ZhCN: "zh-CN",
  ZhTW: "zh-TW",
  Ja: "ja",
  Ko: "ko",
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
  const language = store.slices.language.value;
  useEffect(() => {
    if (appName) document.title = appName;
  }, [appName]);
  useEffect(() => {
    if (language !== "System") document.documentElement.lang = LANGUAGE_TAGS[language];
  }, [language]);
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
