import type { ComponentChildren } from "preact";
import { useApp, useTexts } from "../../context";
import type { ConnectionMode, Language, Theme } from "../../schema";
import { PasswordDialog } from "../password_dialog/PasswordDialog";
import { CheckUpdateButton } from "../update_dialog/UpdateDialog";
import { ConnectionGroup } from "./ConnectionGroup";

const LANGUAGES: readonly (readonly [Exclude<Language, "System">, string])[] = [
  ["En", "English"],
  ["ZhCN", "简体中文"],
  ["ZhTW", "繁體中文"],
  ["Ja", "日本語"],
  ["Ko", "한국어"],
];

function Item(props: { readonly label: string; readonly description?: string; readonly children: ComponentChildren }) {
  return (
    <div class="setting-item">
      <div class="setting-label">
        {props.label}
        {props.description !== undefined && <p class="setting-description">{props.description}</p>}
      </div>
      {props.children}
    </div>
  );
}

function Switch(props: {
  readonly label: string;
  readonly checked: boolean;
  readonly disabled: boolean;
  readonly onChange: () => void;
}) {
  return (
    <div class="toggle-switch">
      <label class="switch">
        <input
          type="checkbox"
          aria-label={props.label}
          checked={props.checked}
          disabled={props.disabled}
          onChange={props.onChange}
        />
        <span class="slider" />
      </label>
    </div>
  );
}

function Choice<V extends string>(props: {
  readonly options: readonly (readonly [V, string])[];
  readonly current: V;
  readonly disabled?: boolean;
  readonly onPick: (value: V) => void;
}) {
  return (
    <div class="mode-selector">
      {props.options.map(([value, text]) => (
        <button
          key={value}
          class={value === props.current ? "mode-btn active" : "mode-btn"}
          aria-pressed={value === props.current}
          disabled={props.disabled}
          onClick={() => props.onPick(value)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function Settings() {
  const { store, send } = useApp();
  const t = useTexts();
  const page = store.slices.pages.value.settings;
  const proxy = store.slices.proxy_mode.value;
  const mode = store.slices.connection_mode.value;
  const theme = store.slices.theme.value;
  const language = store.slices.language.value;
  if (page === undefined) return null;

  const modes: (readonly [ConnectionMode, string])[] = [
    ["Intelligent", t("settings_mode_smart")],
    ["Global", t("settings_mode_global")],
  ];
  const themes: (readonly [Theme, string])[] = [
    ["Dark", t("settings_theme_dark")],
    ["Light", t("settings_theme_light")],
  ];
  return (
    <div class="page settings-container">
      <h2>{t("settings_title")}</h2>

      <div class="settings-section">
        <h3>{t("settings_proxy_mode")}</h3>
        <p class="setting-description section-desc">{t("settings_proxy_mode_required")}</p>
        <Item label={t("settings_system_proxy")} description={t("settings_system_proxy_desc")}>
          <Switch
            label={t("settings_system_proxy")}
            checked={proxy.tun_enabled}
            disabled={page.system_switch_disabled}
            onChange={() => void send("settings.toggle_system_proxy", {})}
          />
        </Item>
        <Item label={t("settings_local_proxy")} description={t("settings_local_proxy_desc")}>
          <Switch
            label={t("settings_local_proxy")}
            checked={proxy.mixed_enabled}
            disabled={page.local_switch_disabled}
            onChange={() => void send("settings.toggle_local_proxy", {})}
          />
        </Item>
        {proxy.mixed_enabled && (
          <Item label={t("settings_proxy_port")} description={t("settings_proxy_port_desc")}>
            <div class="port-input">
              <input
                type="number"
                min="1"
                max="65535"
                aria-label={t("settings_proxy_port")}
                value={page.port_text}
                disabled={page.prompting}
                onInput={(event) => void send("settings.edit_port", { text: event.currentTarget.value })}
              />
            </div>
          </Item>
        )}
      </div>

      <div class="settings-section">
        <h3>{t("settings_connection_mode")}</h3>
        <Item label={t("settings_mode_smart")} description={t("settings_mode_smart_desc")}>
          <Choice
            options={modes}
            current={mode}
            disabled={page.prompting}
            onPick={(value) => void send("settings.set_connection_mode", { mode: value })}
          />
        </Item>
      </div>

      <div class="settings-section">
        <h3>{t("settings_theme")}</h3>
        <Item label={t("settings_appearance")}>
          <Choice options={themes} current={theme} onPick={(value) => void send("settings.set_theme", { theme: value })} />
        </Item>
      </div>

      <div class="settings-section">
        <h3>{t("settings_language")}</h3>
        <Item label={t("settings_display_language")}>
          <div class="mode-selector language-selector">
            <select
              class="language-select"
              aria-label={t("settings_display_language")}
              value={language}
              onChange={(event) => void send("settings.set_language", { language: event.currentTarget.value as Language })}
            >
              <option value="System" selected={language === "System"}>
                {t("settings_language_system")}
              </option>
              {LANGUAGES.map(([value, text]) => (
                <option key={value} value={value} selected={language === value}>
                  {text}
                </option>
              ))}
            </select>
          </div>
        </Item>
      </div>

      <div class="settings-section">
        <h3>{t("settings_startup")}</h3>
        <Item label={t("settings_autostart")} description={t("settings_autostart_desc")}>
          <Switch
            label={t("settings_autostart")}
            checked={page.launch_at_login}
            disabled={page.launch_at_login_disabled}
            onChange={() => void send("settings.set_launch_at_login", { enabled: !page.launch_at_login })}
          />
        </Item>
      </div>

      <div class="settings-section">
        <h3>{t("settings_about")}</h3>
        <Item label={t("settings_version")}>
          <div>
            <p>
              {t("app_name")}
              {" v"}
              {page.version}
            </p>
            <p>{`${t("settings_core")}: ${page.core_version ?? ""}`}</p>
          </div>
        </Item>
        <Item label={t("settings_software_update")}>
          <div class="update-check">
            <CheckUpdateButton />
          </div>
        </Item>
      </div>

      <ConnectionGroup />

      <div class="settings-section account-actions">
        <button class="btn btn-secondary full-width" onClick={() => void send("password_dialog.open", {})}>
          {page.has_password ? t("settings_change_password") : t("settings_set_password")}
        </button>
        <div class="account-divider" />
        <div class="logout-row">
          <button class="btn btn-danger btn-logout" onClick={() => void send("settings.logout", {})}>
            {t("settings_logout")}
          </button>
        </div>
      </div>

      <PasswordDialog />
    </div>
  );
}
