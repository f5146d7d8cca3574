import { useApp, useTexts } from "../../context";

function PreferenceSwitch(props: {
  readonly label: string;
  readonly description: string;
  readonly checked: boolean;
  readonly onChange: (value: boolean) => void;
}) {
  const t = useTexts();
  return (
    <div class="setting-item">
      <div class="setting-label">
        {t(props.label)}
        <p class="setting-description">{t(props.description)}</p>
      </div>
      <div class="toggle-switch">
        <label class="switch">
          <input
            type="checkbox"
            aria-label={t(props.label)}
            checked={props.checked}
            onChange={(event) => props.onChange(event.currentTarget.checked)}
          />
          <span class="slider" />
        </label>
      </div>
    </div>
  );
}

/** The settings page's "Connection" group: connect on launch and desktop notifications. */
export function ConnectionGroup() {
  const { store, send } = useApp();
  const t = useTexts();
  const page = store.slices.pages.value.connection_preferences;
  if (page === undefined) return null;
  return (
    <div class="settings-section">
      <h3>{t("settings_connection")}</h3>
      <PreferenceSwitch
        label="settings_connect_on_launch"
        description="settings_launch_connect_desc"
        checked={page.connect_on_launch}
        onChange={(value) => void send("preferences.set_connect_on_launch", { value })}
      />
      <PreferenceSwitch
        label="settings_notifications"
        description="settings_notifications_desc"
        checked={page.notifications}
        onChange={(value) => void send("preferences.set_notifications", { value })}
      />
    </div>
  );
}
