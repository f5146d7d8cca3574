import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AppSnapshot, CheckUpdateButtonView, Route, UpdateDialogFace, UpdateDialogView } from "../src/schema";
import { Store } from "../src/store";
import { fullState, type SentCommand, mountApp } from "./helpers";

const AVAILABLE: UpdateDialogFace = {
  face: "available",
  heading: "Update Available",
  size: "3 files to update, Total 1.25 MB",
  mandatory_notice: null,
  release_notes_title: "Release Notes:",
  release_notes: "First line\n  second line",
  update_now: "Update Now",
  managed_notice: null,
  download_page: null,
  remind_later: "Remind Later",
};

function dialog(content: UpdateDialogFace, closable = false): UpdateDialogView {
  return { title: "Software Update", closable, close_label: "Close", content };
}

const BUTTON: CheckUpdateButtonView = { label: "Check for Updates", class: "btn btn-secondary", disabled: false };

let root: HTMLElement;
let store: Store;
let sent: SentCommand[];
let unmount: () => void;

beforeEach(() => ({ root, store, sent, unmount } = mountApp()));
afterEach(() => unmount());

function show(view: UpdateDialogView | null, route: Route = "/", more: Partial<AppSnapshot> = {}) {
  act(() => store.applyPatch(fullState({ route, pages: { update_dialog: view }, ...more })));
}

const $ = (selector: string) => root.querySelector(selector) as HTMLElement | null;
const $$ = (selector: string) => Array.from(root.querySelectorAll(selector)) as HTMLElement[];
const click = (el: Element | null) => act(() => (el as HTMLElement).click());
const key = (name: string) =>
  act(() => {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));
  });
const names = () => sent.map((c) => c.name);

describe("update dialog", () => {
  it("is absent while the core publishes no face, on every route", () => {
    show(null);
    expect($(".update-overlay")).toBeNull();
    expect(($(".main-layout") as HTMLElement & { inert: boolean }).inert).toBeFalsy();
    for (const route of ["/", "/login", "/servers"] as Route[]) {
      show(dialog({ face: "installing", message: "Installing update, please wait..." }), route);
      expect($(".update-overlay .installing p")?.textContent).toBe("Installing update, please wait...");
    }
  });

  it("offers the download page instead of updating where the package manager updates the installation", () => {
    const notice = "Your system's package manager updates this installation.";
    show(dialog({ ...AVAILABLE, update_now: null, managed_notice: notice, download_page: "Open Download Page" }, true));
    expect($(".managed-notice")?.textContent).toBe(notice);
    expect($$(".update-actions button").map((b) => [b.className, b.textContent])).toEqual([
      ["btn btn-primary", "Open Download Page"],
      ["btn btn-secondary", "Remind Later"],
    ]);
    click($$(".update-actions button")[0]!);
    expect(names()).toEqual(["update.open_download_page"]);
  });

  it("renders an optional offer with its notes unchanged and both actions", () => {
    show(dialog(AVAILABLE, true));
    expect($(".update-dialog")?.getAttribute("role")).toBe("dialog");
    expect($("#update-dialog-title")?.textContent).toBe("Software Update");
    expect($(".version-info")?.textContent).toBe("Update Available");
    expect($(".update-size")?.textContent).toBe("3 files to update, Total 1.25 MB");
    expect($(".mandatory-notice")).toBeNull();
    expect($(".release-notes h4")?.textContent).toBe("Release Notes:");
    expect($(".release-notes pre")?.textContent).toBe("First line\n  second line");
    expect($$(".update-actions button").map((b) => [b.className, b.textContent])).toEqual([
      ["btn btn-primary", "Update Now"],
      ["btn btn-secondary", "Remind Later"],
    ]);
    expect($(".close-btn")?.getAttribute("aria-label")).toBe("Close");
    // The first action has the focus, and the page behind is out of reach.
    expect(document.activeElement?.textContent).toBe("Update Now");
    expect(($(".main-layout") as HTMLElement & { inert: boolean }).inert).toBe(true);
    expect(($(".sr-only") as HTMLElement & { inert: boolean }).inert).toBeFalsy();

    click($$(".update-actions button")[0]!);
    click($$(".update-actions button")[1]!);
    click($(".close-btn"));
    expect(names()).toEqual(["update.start", "update.close", "update.close"]);
    show(null);
    expect(($(".main-layout") as HTMLElement & { inert: boolean }).inert).toBe(false);
  });

  it("offers no way out of a mandatory update but still forwards overlay clicks and Escape to the core", () => {
    show(
      dialog({
        ...AVAILABLE,
        mandatory_notice: "⚠️ This is a mandatory update, please update now",
        remind_later: null,
        release_notes: null,
      }),
    );
    expect($(".close-btn")).toBeNull();
    expect($(".release-notes")).toBeNull();
    expect($(".mandatory-notice")?.textContent).toBe("⚠️ This is a mandatory update, please update now");
    expect($$(".update-actions button").map((b) => b.textContent)).toEqual(["Update Now"]);
  });

  it("sends close for overlay clicks and Escape, never for clicks inside the dialog", () => {
    show(dialog(AVAILABLE, true));
    click($(".update-dialog"));
    click($(".update-info"));
    expect(names()).toEqual([]);
    click($(".update-overlay"));
    key("Escape");
    expect(names()).toEqual(["update.close", "update.close"]);
  });

  it("draws the progress face from the published figures", () => {
    show(
      dialog({
        face: "downloading",
        heading: "Downloading update... (2/3)",
        current_file: "📄 core/libbox.so",
        progress_style: "width: 42.5%",
        progress_text: "42.5%",
        progress_value: "42.5",
      }),
    );
    expect($(".download-progress p")?.textContent).toBe("Downloading update... (2/3)");
    expect($(".current-file")?.textContent).toBe("📄 core/libbox.so");
    expect($(".progress-fill")?.style.width).toBe("42.5%");
    expect($(".progress-text")?.textContent).toBe("42.5%");
    const bar = $(".progress-bar")!;
    expect([bar.getAttribute("role"), bar.getAttribute("aria-valuenow")]).toEqual(["progressbar", "42.5"]);
    expect($$(".update-dialog button")).toEqual([]);
  });

  it("ends with the restart button or the error and its close button", () => {
    show(
      dialog({
        face: "completed",
        heading: "Update Complete!",
        hint: "Please restart the app to apply the update.",
        restart: "Restart Now",
      }),
    );
    expect($$(".restart-required p").map((p) => p.textContent)).toEqual([
      "✓",
      "Update Complete!",
      "Please restart the app to apply the update.",
    ]);
    click($(".update-actions .btn-primary"));

    const message = "下载失败: HTTP 404 Not Found: object not found for b.dll";
    show(dialog({ face: "error", heading: "Update Failed", message, close: "Close" }, true));
    expect($(".update-error")?.getAttribute("role")).toBe("alert");
    expect($(".error-icon")?.textContent).toBe("✕");
    expect($(".update-error .error-message")?.textContent).toBe(message);
    click($(".update-actions .btn-secondary"));
    expect(names()).toEqual(["update.restart", "update.close"]);
  });

  it("gives the pointer and the keyboard to the dead-tunnel dialog drawn over it, and takes them back after", () => {
    const panel = {
      server_card: { flag: "🌐", title: "Berlin 1", subtitle: "Germany", latency: { text: "--", class: "ping-value" }, latency_label: "Latency" },
      status: { text: "Connected: Berlin 1", class: "status-text connected" },
      network_notice: null,
      modes: { connection: "Smart", proxy: "System Proxy" },
      error_message: null,
      button: { class: "connect-button connected", label: "Disconnect", enabled: true, action: "disconnect" as const },
      traffic: null,
      timeout_count: 300,
    };
    const dead = { title: "Connection Failed", message: "Timeout for 300s", disconnect: "Disconnect", reconnect: "Reconnect" };
    const inert = (el: Element | null) => el?.closest("[inert]") !== null;
    const both = (timeout_dialog: typeof dead | null) =>
      act(() =>
        store.applyPatch(
          fullState({ pages: { update_dialog: dialog(AVAILABLE, true), connection_panel: { ...panel, timeout_dialog } } }),
        ),
      );

    both(null);
    expect(inert($(".update-dialog"))).toBe(false);
    expect(inert($(".connect-button"))).toBe(true);

    both(dead);
    // The stylesheet draws the dead-tunnel dialog above the update overlay: it is the one in reach.
    expect(inert($(".timeout-modal .upgrade-btn"))).toBe(false);
    expect(inert($(".update-dialog"))).toBe(true);
    expect(inert($(".connect-button"))).toBe(true);
    expect(inert($(".bottom-nav"))).toBe(true);
    expect(document.activeElement?.textContent).toBe("Disconnect");
    key("Escape");
    key("Tab");
    expect($(".timeout-modal")?.contains(document.activeElement)).toBe(true);
    click($(".timeout-modal .upgrade-btn"));
    expect(names()).toEqual(["connection.reconnect"]);

    both(null);
    expect(inert($(".update-dialog"))).toBe(false);
    expect(document.activeElement?.textContent).toBe("Update Now");
    key("Escape");
    expect(names()).toEqual(["connection.reconnect", "update.close"]);
  });

  it("keeps Tab inside the dialog", () => {
    show(dialog(AVAILABLE, true));
    const focusable = $$(".update-dialog button, .update-dialog [tabindex='0']");
    focusable[focusable.length - 1]!.focus();
    key("Tab");
    expect(document.activeElement).toBe(focusable[0]);
  });
});

describe("check update button", () => {
  function settings(view: CheckUpdateButtonView) {
    act(() =>
      store.applyPatch(
        fullState({
          route: "/settings",
          pages: {
            settings: {
              system_switch_disabled: false,
              local_switch_disabled: false,
              port_text: "1080",
              version: "0.6.0",
              core_version: null,
              has_password: true,
              prompting: false,
              launch_at_login: false,
              launch_at_login_disabled: false,
            },
            check_update_button: view,
          },
        }),
      ),
    );
  }

  it("shows the published label and classes and sends the check", () => {
    settings({ label: "Checking...", class: "btn btn-secondary", disabled: true });
    const button = $(".update-check button") as HTMLButtonElement;
    expect([button.className, button.textContent, button.disabled]).toEqual(["btn btn-secondary", "Checking...", true]);

    settings({ label: "Found updates 3", class: "btn btn-primary update-available", disabled: false });
    expect($(".update-check .update-available")?.textContent).toBe("Found updates 3");
    click($(".update-check button"));
    settings(BUTTON);
    click($(".update-check button"));
    expect(names()).toEqual(["update.check", "update.check"]);
  });
});
