import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppSnapshot, PasswordDialogState, SettingsPageState } from "../src/schema";
import { Store } from "../src/store";
import { TEXTS_EN, fullState, type SentCommand, mountApp } from "./helpers";

const TEXTS: Record<string, string> = {
  ...TEXTS_EN,
  settings_title: "Settings",
  settings_core: "Core",
  settings_change_password: "Change Password",
  settings_set_password: "Set Password",
  settings_logout: "Logout",
  settings_mode_smart: "Smart",
  settings_mode_global: "Global",
  settings_language_system: "System Default",
  password_current_placeholder: "Enter current password",
  password_new_placeholder: "Enter new password",
  password_confirm_placeholder: "Confirm new password",
  password_changed: "Password changed successfully",
  confirm: "Confirm",
  cancel: "Cancel",
  retry: "Retry",
  settings_theme_dark: "🌙 Dark",
  settings_theme_light: "☀️ Light",
  settings_autostart: "Launch at Login",
};

const PAGE: SettingsPageState = {
  system_switch_disabled: false,
  local_switch_disabled: false,
  port_text: "1080",
  version: "0.6.0",
  core_version: "dev-core 1.2",
  has_password: true,
  prompting: false,
  launch_at_login: false,
  launch_at_login_disabled: false,
};

const DIALOG: PasswordDialogState = {
  show: true,
  has_password: true,
  status: "Idle",
  validation_error: null,
  failure: "",
};

let root: HTMLElement;
let store: Store;
let sent: SentCommand[];
let unmount: () => void;

beforeEach(() => ({ root, store, sent, unmount } = mountApp()));
afterEach(() => unmount());

function publish(patch: Partial<AppSnapshot>) {
  act(() => store.applyPatch(patch));
}

function show(page: Partial<SettingsPageState> = {}, dialog?: Partial<PasswordDialogState>, more: Partial<AppSnapshot> = {}) {
  const pages: Record<string, unknown> = { settings: { ...PAGE, ...page } };
  if (dialog) pages["password_dialog"] = { ...DIALOG, ...dialog };
  publish(fullState({ route: "/settings", texts: TEXTS, pages, ...more }));
}

const $ = (selector: string) => root.querySelector(selector) as HTMLElement | null;
const $$ = (selector: string) => Array.from(root.querySelectorAll(selector)) as HTMLElement[];
const texts = (selector: string) => $$(selector).map((el) => el.textContent);

function type(input: HTMLInputElement, text: string) {
  act(() => {
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function click(el: Element | null) {
  act(() => (el as HTMLElement).click());
}

describe("settings page", () => {
  it("renders the published switch states and the port block only with the local proxy on", () => {
    show({ system_switch_disabled: true }, undefined, {
      proxy_mode: { tun_enabled: true, mixed_enabled: false, mixed_port: 1080 },
    });
    // The proxy section's two switches.
    const switches = $$(".settings-section:first-of-type .switch input") as HTMLInputElement[];
    expect(switches.map((s) => [s.checked, s.disabled])).toEqual([
      [true, true],
      [false, false],
    ]);
    expect($(".port-input")).toBeNull();

    show({ port_text: "08080" }, undefined, { proxy_mode: { tun_enabled: true, mixed_enabled: true, mixed_port: 8080 } });
    const port = $(".port-input input") as HTMLInputElement;
    expect([port.type, port.min, port.max, port.value]).toEqual(["number", "1", "65535", "08080"]);
  });

  it("sends every control's intent as its command", () => {
    show({}, undefined, { proxy_mode: { tun_enabled: true, mixed_enabled: true, mixed_port: 1080 } });
    const [system, local] = $$(".switch input") as HTMLInputElement[];
    for (const input of [system!, local!]) {
      act(() => {
        input.dispatchEvent(new Event("change", { bubbles: true }));
      });
    }
    type($(".port-input input") as HTMLInputElement, "2080");
    click($$(".mode-btn").find((b) => b.textContent === "Global")!);
    const select = $(".language-select") as HTMLSelectElement;
    act(() => {
      select.value = "Ja";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    click($(".full-width"));
    click($(".btn-logout"));
    expect(sent).toEqual([
      { name: "settings.toggle_system_proxy", args: {} },
      { name: "settings.toggle_local_proxy", args: {} },
      { name: "settings.edit_port", args: { text: "2080" } },
      { name: "settings.set_connection_mode", args: { mode: "Global" } },
      { name: "settings.set_language", args: { language: "Ja" } },
      { name: "password_dialog.open", args: {} },
      { name: "settings.logout", args: {} },
    ]);
  });

  it("asks for the opposite of the shown launch-at-login state, and locks the switch while it is written", () => {
    const autostart = () => root.querySelector('input[aria-label="Launch at Login"]') as HTMLInputElement;
    for (const shown of [false, true]) {
      show({ launch_at_login: shown });
      expect(autostart().checked).toBe(shown);
      act(() => {
        autostart().dispatchEvent(new Event("change", { bubbles: true }));
      });
      expect(sent.at(-1)).toEqual({ name: "settings.set_launch_at_login", args: { enabled: !shown } });
    }
    show({ launch_at_login: true, launch_at_login_disabled: true });
    expect(autostart().disabled).toBe(true);
  });

  it("marks the current mode, theme and language and shows the version rows", () => {
    show({ core_version: "unknown" }, undefined, { connection_mode: "Global", theme: "Light", language: "ZhTW" });
    expect(texts(".mode-btn.active")).toEqual(["Global", "☀️ Light"]);
    const select = $(".language-select") as HTMLSelectElement;
    expect(select.value).toBe("ZhTW");
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([
      ["System", "System Default"],
      ["En", "English"],
      ["ZhCN", "简体中文"],
      ["ZhTW", "繁體中文"],
      ["Ja", "日本語"],
      ["Ko", "한국어"],
    ]);
    expect(texts(".setting-item div:not(.setting-label) > p")).toEqual(["Kestrune VPN v0.6.0", "Core: unknown"]);
  });

  it("labels the password button from the published flag", () => {
    show({ has_password: false });
    expect($(".full-width")!.textContent).toBe("Set Password");
  });
});

describe("password dialog", () => {
  it("shows the form without a current field when the account has no password", () => {
    show({}, { has_password: false });
    expect($(".password-dialog-header h3")!.textContent).toBe("Set Password");
    expect(($$(".form-input") as HTMLInputElement[]).map((i) => i.placeholder)).toEqual([
      "Enter new password",
      "Confirm new password",
    ]);
  });

  it("submits the typed values and keeps them across a failure and retry", () => {
    show({}, {});
    const [current, next, confirm] = $$(".form-input") as HTMLInputElement[];
    type(current!, "old-pass");
    type(next!, "new-pass");
    type(confirm!, "new-pass");
    click($(".form-actions .btn-primary"));
    expect(sent.at(-1)).toEqual({
      name: "password_dialog.submit",
      args: { current: "old-pass", new_password: "new-pass", confirm: "new-pass" },
    });

    show({}, { status: "Submitting" });
    expect(($$(".password-dialog input, .password-dialog button.btn") as HTMLInputElement[]).every((e) => e.disabled)).toBe(true);
    expect($(".form-actions .btn-primary")!.textContent).toBe("...");

    show({}, { status: "Failed", failure: "Failed to change password: Network error" });
    expect($(".error-message")!.textContent).toBe("✗ Failed to change password: Network error");
    expect(texts(".form-actions .btn")).toEqual(["Retry", "Close"]);
    show({}, { status: "Idle" });
    expect(($$(".form-input") as HTMLInputElement[]).map((i) => i.value)).toEqual(["old-pass", "new-pass", "new-pass"]);
  });

  it("closes from the overlay, the header button and Escape but not from inside clicks", () => {
    show({}, {});
    click($(".password-dialog-content"));
    expect(sent).toEqual([]);
    click($(".password-dialog-overlay"));
    click($(".dialog-close-btn"));
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(sent.map((c) => c.name)).toEqual(["password_dialog.close", "password_dialog.close", "password_dialog.close"]);
  });

  it("forgets the typed values once it has been hidden", () => {
    show({}, {});
    type(($$(".form-input") as HTMLInputElement[])[1]!, "typed");
    show({}, { show: false });
    expect($(".password-dialog")).toBeNull();
    show({}, {});
    expect(($$(".form-input") as HTMLInputElement[]).map((i) => i.value)).toEqual(["", "", ""]);
  });

  it("shows the success face", () => {
    show({}, { status: "Succeeded" });
    expect($(".success-message")!.textContent).toBe("✓ Password changed successfully");
    expect(texts(".form-actions .btn")).toEqual(["Close"]);
  });
});

describe("settings page: Connection group", () => {
  const GROUP_TEXTS = {
    ...TEXTS,
    settings_connection: "Connection",
    settings_connect_on_launch: "Connect on launch",
    settings_notifications: "Notifications",
  };

  it("shows the stored switches under its own heading and sends each change with the new value", () => {
    publish(
      fullState({
        route: "/settings",
        texts: GROUP_TEXTS,
        pages: { settings: PAGE, connection_preferences: { connect_on_launch: false, notifications: true } },
      }),
    );
    expect(texts(".settings-section h3")).toContain("Connection");
    const launch = root.querySelector('input[aria-label="Connect on launch"]') as HTMLInputElement;
    const notify = root.querySelector('input[aria-label="Notifications"]') as HTMLInputElement;
    expect([launch.checked, notify.checked]).toEqual([false, true]);
    act(() => {
      launch.checked = true;
      launch.dispatchEvent(new Event("change", { bubbles: true }));
      notify.checked = false;
      notify.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(sent).toEqual([
      { name: "preferences.set_connect_on_launch", args: { value: true } },
      { name: "preferences.set_notifications", args: { value: false } },
    ]);
  });

  it("is absent while its page model has published nothing", () => {
    show();
    expect(texts(".settings-section h3")).not.toContain("Connection");
    expect(root.querySelector('input[aria-label="Notifications"]')).toBeNull();
  });
});
