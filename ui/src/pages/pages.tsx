import { useApp } from "../context";
import { ServerList } from "../components/server_list/ServerList";
import { Settings } from "../components/settings/Settings";

export { LoginPage } from "../components/login/Login";
export { HomePage } from "../components/home/Home";

export function ServersPage() {
  const view = useApp().store.slices.pages.value.server_list;
  return <div class="servers-page">{view !== undefined && <ServerList view={view} />}</div>;
}
export const SettingsPage = () => (
  <div class="settings-page">
    <Settings />
  </div>
);
