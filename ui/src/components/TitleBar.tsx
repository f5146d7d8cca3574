import { useMemo } from "preact/hooks";
import iconBase64 from "kestrune:app-icon";
import { useApp, useTexts } from "../context";
import { CloseIcon, MinimizeIcon } from "./icons";

function CloseButton() {
  const { send } = useApp();
  const t = useTexts();
  return (
    <button
      type="button"
      class="titlebar-btn titlebar-btn-close"
      aria-label={t("close")}
      onClick={() => void send("window.close", {})}
    >
      <span>
        <CloseIcon />
      </span>
    </button>
  );
}

export function TitleBar() {
  const { send } = useApp();
  const t = useTexts();
  const logo = useMemo(() => `data:image/x-icon;base64,${iconBase64}`, []);
  return (
    <div class="titlebar">
      <div class="titlebar-title">
        <img class="titlebar-logo" src={logo} alt="" />
        <span class="titlebar-text">{t("app_name")}</span>
      </div>
      <div class="titlebar-controls">
        <button
          type="button"
          class="titlebar-btn titlebar-btn-minimize"
          aria-label={t("minimize")}
          onClick={() => void send("window.minimize", {})}
        >
          <span>
            <MinimizeIcon />
          </span>
        </button>
        <CloseButton />
      </div>
    </div>
  );
}

export function TitleBarMinimal() {
  return (
    <div class="titlebar titlebar-minimal">
      <div class="titlebar-title" />
      <div class="titlebar-controls">
        <CloseButton />
      </div>
    </div>
  );
}
