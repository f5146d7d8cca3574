import { useState } from "preact/hooks";
import { useApp, useTexts } from "../../context";
import type { LoginMethod, LoginPageState, QrLoginState, ShownText } from "../../schema";
import { TitleBarMinimal } from "../TitleBar";

const TABS: readonly { readonly method: LoginMethod; readonly icon: string; readonly label: string }[] = [
  { method: "Password", icon: "🔑", label: "login_tab_password" },
  { method: "Email", icon: "📧", label: "login_tab_email" },
  { method: "QrCode", icon: "📱", label: "login_tab_qr" },
];

function useShown(): (text: ShownText) => string {
  const t = useTexts();
  return (text) => ("key" in text ? t(text.key) : text.text);
}

function ErrorLine({ page }: { readonly page: LoginPageState }) {
  const shown = useShown();
  if (page.error_message === null) return null;
  return (
    <div class="error-message" role="alert">
      {shown(page.error_message)}
    </div>
  );
}

function SubmitButton({ page, ready }: { readonly page: LoginPageState; readonly ready: boolean }) {
  const t = useTexts();
  return (
    <button type="submit" class="btn btn-primary" disabled={page.is_loading || !ready}>
      {page.is_loading ? (
        <>
          <span class="spinner" aria-hidden="true" /> {t("login_in_progress")}
        </>
      ) : (
        t("login_button")
      )}
    </button>
  );
}

interface Fields {
  readonly username: string;
  readonly password: string;
  readonly email: string;
  readonly email_code: string;
}

type SetField = (name: keyof Fields, value: string) => void;

/** What binds an input to its field: its value, its input handler and the loading lock. */
function bind(id: keyof Fields, fields: Fields, set: SetField, disabled: boolean) {
  return {
    id,
    value: fields[id],
    disabled,
    onInput: (e: { currentTarget: HTMLInputElement }) => set(id, e.currentTarget.value),
  };
}

function PasswordForm({ page, fields, set }: { page: LoginPageState; fields: Fields; set: SetField }) {
  const { send } = useApp();
  const t = useTexts();
  const ready = fields.username !== "" && fields.password !== "";
  return (
    <form
      class="login-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!page.is_loading && ready) {
          void send("login.submit_password", { username: fields.username, password: fields.password });
        }
      }}
    >
      <div class="form-group">
        <label for="username">{t("login_username_label")}</label>
        <input
          type="text"
          placeholder={t("login_username_placeholder")}
          autocomplete="username"
          {...bind("username", fields, set, page.is_loading)}
        />
      </div>
      <div class="form-group">
        <label for="password">{t("login_password_label")}</label>
        <input
          type="password"
          placeholder={t("login_password_placeholder")}
          autocomplete="current-password"
          {...bind("password", fields, set, page.is_loading)}
        />
      </div>
      <ErrorLine page={page} />
      <SubmitButton page={page} ready={ready} />
    </form>
  );
}

function EmailForm({ page, fields, set }: { page: LoginPageState; fields: Fields; set: SetField }) {
  const { send } = useApp();
  const t = useTexts();
  const ready = fields.email !== "" && fields.email_code !== "";
  const canSend = page.can_send_code && fields.email !== "";
  return (
    <form
      class="login-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!page.is_loading && ready) {
          void send("login.submit_email", { email: fields.email, code: fields.email_code });
        }
      }}
    >
      <div class="form-group">
        <label for="email">{t("login_email_label")}</label>
        <input
          type="email"
          placeholder={t("login_email_placeholder")}
          autocomplete="email"
          {...bind("email", fields, set, page.is_loading)}
        />
      </div>
      <div class="form-group">
        <label for="email_code">{t("login_code_label")}</label>
        <div class="input-with-button">
          <input
            type="text"
            placeholder={t("login_code_placeholder")}
            autocomplete="one-time-code"
            {...bind("email_code", fields, set, page.is_loading)}
          />
          <button
            type="button"
            class="btn btn-secondary send-code-btn"
            disabled={!canSend}
            aria-label={page.is_sending_code ? t("login_send_code") : undefined}
            onClick={() => {
              if (canSend) void send("login.send_code", { email: fields.email });
            }}
          >
            {page.is_sending_code ? (
              <span class="spinner-small" aria-hidden="true" />
            ) : page.countdown < 1 ? (
              t("login_send_code")
            ) : (
              `${page.countdown}s`
            )}
          </button>
        </div>
      </div>
      <ErrorLine page={page} />
      <SubmitButton page={page} ready={ready} />
    </form>
  );
}

function QrStatus({ state }: { readonly state: QrLoginState }) {
  const t = useTexts();
  const shown = useShown();
  switch (state.state) {
    case "Loading":
      return <p>{t("qr_loading")}</p>;
    case "Waiting":
      return <p>{t("qr_scan_hint")}</p>;
    case "Scanned":
      return <p class="qrcode-status-scanned">{t("qr_scanned")}</p>;
    case "Expired":
      return <p class="qrcode-status-expired">{t("qr_expired")}</p>;
    case "Error":
      return <p class="qrcode-status-error">{shown(state.message)}</p>;
  }
}

function QrTab({ page }: { readonly page: LoginPageState }) {
  const { send } = useApp();
  const t = useTexts();
  return (
    <div class="qrcode-login-content">
      <div class="qrcode-container">
        {page.qr_image !== null ? (
          <div class="qrcode-wrapper">
            <img class="qrcode-image" src={page.qr_image} alt="Login QR Code" />
            {page.qr_overlay !== null && (
              <div class="qrcode-overlay">
                <span class="qrcode-overlay-text">{t(page.qr_overlay)}</span>
                <button type="button" class="qrcode-retry-btn" onClick={() => void send("login.retry_qr", {})}>
                  {t("qr_click_refresh")}
                </button>
              </div>
            )}
          </div>
        ) : (
          <div class="qrcode-placeholder">
            <span class="spinner" aria-hidden="true" />
            <p>{t("qr_loading")}</p>
          </div>
        )}
      </div>
      <div class="qrcode-status" role="status" aria-live="polite">
        <QrStatus state={page.qr_state} />
      </div>
    </div>
  );
}

const EMPTY_FIELDS: Fields = { username: "", password: "", email: "", email_code: "" };

export function LoginPage() {
  const { store, send } = useApp();
  const t = useTexts();
  const page = store.slices.pages.value.login;
  // Typed text stays here until a form is submitted; a new visit starts empty.
  const [fields, setFields] = useState<Fields>(EMPTY_FIELDS);
  const set: SetField = (name, value) => setFields((f) => ({ ...f, [name]: value }));

  return (
    <div class="login-page">
      <TitleBarMinimal />
      <div class="login-container" role="main">
        {page !== undefined && (
          <div class="login-card">
            <div class="login-header">
              <h1>{t("login_title")}</h1>
              <p class="login-subtitle">{t("login_subtitle")}</p>
            </div>
            <div class="login-tabs">
              {TABS.map((tab) => (
                <button
                  key={tab.method}
                  type="button"
                  class={tab.method === page.login_method ? "login-tab login-tab-active" : "login-tab"}
                  aria-pressed={tab.method === page.login_method}
                  onClick={() => void send("login.select_method", { method: tab.method })}
                >
                  <span class="tab-icon" aria-hidden="true">
                    {tab.icon}
                  </span>
                  <span>{t(tab.label)}</span>
                </button>
              ))}
            </div>
            {page.login_method === "Password" && <PasswordForm page={page} fields={fields} set={set} />}
            {page.login_method === "Email" && <EmailForm page={page} fields={fields} set={set} />}
            {page.login_method === "QrCode" && <QrTab page={page} />}
            <div class="login-footer">
              <a
                href={page.register_url}
                target="_blank"
                rel="noopener noreferrer"
                onClick={(e) => {
                  // The system browser opens it; the web view never navigates away.
                  e.preventDefault();
                  void send("login.open_register", {});
                }}
              >
                {t("login_register")}
              </a>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
