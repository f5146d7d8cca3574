import { Settings } from "../components/settings/Settings";
import { TitleBarMinimal } from "../components/TitleBar";

// Each page is its bare page element until the issue that builds it lands.
export const HomePage = () => <div class="home-page" />;
export const ServersPage = () => <div class="servers-page" />;
export const SettingsPage = () => (
  <div class="settings-page">
    <Settings />
  </div>
);

export const LoginPage = () => (
  <div class="login-page">
    <TitleBarMinimal />
  </div>
);
