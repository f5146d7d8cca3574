import variables from "../assets/styles/1-variables.css?raw";
import base from "../assets/styles/2-base.css?raw";
import components from "../assets/styles/3-components.css?raw";
import layout from "../assets/styles/4-layout.css?raw";
import login from "../assets/styles/5-login.css?raw";
import home from "../assets/styles/6-home.css?raw";
import serverList from "../assets/styles/7-server-list.css?raw";
import settings from "../assets/styles/8-settings.css?raw";
import updateDialog from "../assets/styles/9-update-dialog.css?raw";

/** The nine stylesheet sections, in cascade order. */
export const STYLE_SECTIONS: readonly string[] = [
  variables,
  base,
  components,
  layout,
  login,
  home,
  serverList,
  settings,
  updateDialog,
];
