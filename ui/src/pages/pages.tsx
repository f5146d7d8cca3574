import { Settings } from "../components/settings/Settings";

export { LoginPage } from "../components/login/Login";
export { HomePage } from "../components/home/Home";

// Each page is its bare page element until the issue that builds it lands.
export const ServersPage = () => <div class="servers-page" />;
export const SettingsPage = () => (
  <div class="settings-page">
    <Settings />
  </div>
);
