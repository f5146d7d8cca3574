import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { LoginPageState } from "../src/schema";
import { Store } from "../src/store";
import { TEXTS_EN, fullState, type SentCommand, mountApp } from "./helpers";

const TEXTS = {
  ...TEXTS_EN,
  login_title: "Kestrune VPN",
  login_subtitle: "Secure, fast, and stable network acceleration",
  login_tab_password: "Password",
  login_tab_email: "Email",
  login_tab_qr: "QR Code",
  login_username_label: "Username",
  login_username_placeholder: "Enter username or email",
  login_password_label: "Password",
  login_password_placeholder: "Enter password",
  login_email_label: "Email",
  login_email_placeholder: "Enter email address",
  login_code_label: "Verification Code",
  login_code_placeholder: "Enter verification code",
  login_send_code: "Send Code",
  login_button: "Login",
  login_in_progress: "Logging in...",
  login_register: "Register",
  error_login_failed: "Login failed, please check your credentials",
  qr_scan_hint: "Scan QR code with Kestrune App to login",
  qr_scanned: "Scanned, please confirm on your phone",
  qr_expired: "QR code expired",
  qr_loading: "Loading QR code...",
  qr_load_failed: "Failed to load",
  qr_click_refresh: "Click to refresh",
};

const PAGE: LoginPageState = {
  login_method: "Password",
  is_loading: false,
  is_sending_code: false,
  countdown: 0,
  can_send_code: true,
  error_message: null,
  qr_active: false,
  qr_image: null,
  qr_state: { state: "Loading" },
  qr_overlay: null,
  register_url: "https://kestrune.example/login",
};

let root: HTMLElement;
let store: Store;
let sent: SentCommand[];
let unmount: () => void;

beforeEach(() => ({ root, store, sent, unmount } = mountApp()));
afterEach(() => unmount());

function show(page: Partial<LoginPageState> = {}) {
  act(() =>
    store.applyPatch(
      fullState({ route: "/login", auth: { state: "LoggedOut" }, texts: TEXTS, pages: { login: { ...PAGE, ...page } } }),
    ),
  );
}

const $ = <E extends Element = HTMLElement>(selector: string) => root.querySelector(selector) as E;
const $$ = (selector: string) => Array.from(root.querySelectorAll(selector));

function type(id: string, value: string) {
  const input = $<HTMLInputElement>(`#${id}`);
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function submit() {
  act(() => {
    $("form.login-form").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
}

describe("login page", () => {
  it("builds the card with its header, three tabs in order and the footer link", () => {
    show();
    const card = $(".login-page > .login-container > .login-card");
    expect(Array.from(card.children).map((el) => el.className)).toEqual([
      "login-header",
      "login-tabs",
      "login-form",
      "login-footer",
    ]);
    expect($(".login-header > h1").textContent).toBe("Kestrune VPN");
    expect($(".login-header > p.login-subtitle").textContent).toBe("Secure, fast, and stable network acceleration");
    const tabs = $$(".login-tabs > button");
    expect(tabs.map((b) => b.className)).toEqual(["login-tab login-tab-active", "login-tab", "login-tab"]);
    expect(tabs.map((b) => b.querySelector("span.tab-icon")!.textContent)).toEqual(["🔑", "📧", "📱"]);
    expect(tabs.map((b) => b.querySelector("span:not(.tab-icon)")!.textContent)).toEqual([
      "Password",
      "Email",
      "QR Code",
    ]);
    const link = $<HTMLAnchorElement>(".login-footer > a");
    expect(link.textContent).toBe("Register");
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("href")).toBe("https://kestrune.example/login");
  });

  it("tab clicks and the register link are commands to the core", () => {
    show();
    act(() => ($$(".login-tabs > button")[2] as HTMLElement).click());
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    act(() => {
      $(".login-footer > a").dispatchEvent(click);
    });
    expect(click.defaultPrevented).toBe(true);
    expect(sent).toEqual([
      { name: "login.select_method", args: { method: "QrCode" } },
      { name: "login.open_register", args: {} },
    ]);
  });

  it("password submit stays disabled until both fields hold text, then sends them unchanged", () => {
    show();
    const button = $<HTMLButtonElement>("button[type=submit].btn.btn-primary");
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Login");
    type("username", " alice ");
    expect(button.disabled).toBe(true);
    type("password", "pw");
    expect(button.disabled).toBe(false);
    submit();
    expect(sent).toEqual([{ name: "login.submit_password", args: { username: " alice ", password: "pw" } }]);
    expect($("label[for=username]").textContent).toBe("Username");
    expect($<HTMLInputElement>("#password").type).toBe("password");
    expect($<HTMLInputElement>("#username").placeholder).toBe("Enter username or email");
  });

  it("while signing in the inputs are locked and the button shows the spinner; a failure shows the error", () => {
    show({ is_loading: true });
    type("username", "a");
    type("password", "b");
    const button = $<HTMLButtonElement>("button[type=submit]");
    expect(button.disabled).toBe(true);
    expect($<HTMLInputElement>("#username").disabled).toBe(true);
    expect(button.querySelector("span.spinner")).not.toBeNull();
    expect(button.textContent).toBe(" Logging in...");
    show({ is_loading: false, error_message: { key: "error_login_failed" } });
    expect($<HTMLInputElement>("#username").disabled).toBe(false);
    expect($<HTMLInputElement>("#username").value).toBe("a");
    expect($(".login-form > .error-message").textContent).toBe("Login failed, please check your credentials");
    expect($<HTMLButtonElement>("button[type=submit]").disabled).toBe(false);
  });

  it.each<[Partial<LoginPageState>, string, boolean, string]>([
    [{}, "", true, "Send Code"],
    [{}, "a@b.example", false, "Send Code"],
    [{ countdown: 59, can_send_code: false }, "a@b.example", true, "59s"],
    [{ is_sending_code: true, can_send_code: false }, "a@b.example", true, ""],
  ])("send-code button for %o with e-mail %j: disabled %s, shows %j", (page, email, disabled, text) => {
    show({ login_method: "Email", ...page });
    if (email) type("email", email);
    const button = $<HTMLButtonElement>(".input-with-button > button.btn.btn-secondary.send-code-btn");
    expect(button.type).toBe("button");
    expect(button.disabled).toBe(disabled);
    expect(button.textContent).toBe(text);
    expect(button.querySelector("span.spinner-small") !== null).toBe(page.is_sending_code === true);
  });

  it("e-mail form requests a code and submits address and code", () => {
    show({ login_method: "Email" });
    expect($<HTMLInputElement>("#email").type).toBe("email");
    expect($("label[for=email_code]").textContent).toBe("Verification Code");
    type("email", "a@b.example");
    act(() => $(".send-code-btn").click());
    expect($<HTMLButtonElement>("button[type=submit]").disabled).toBe(true);
    type("email_code", "123456");
    submit();
    expect(sent).toEqual([
      { name: "login.send_code", args: { email: "a@b.example" } },
      { name: "login.submit_email", args: { email: "a@b.example", code: "123456" } },
    ]);
  });

  it("typed text survives a tab change", () => {
    show();
    type("username", "alice");
    show({ login_method: "Email" });
    show({ login_method: "Password" });
    expect($<HTMLInputElement>("#username").value).toBe("alice");
  });
});

describe("QR tab", () => {
  const IMAGE = "data:image/svg+xml;base64,PHN2Zy8+";

  it("shows the placeholder until an image arrives", () => {
    show({ login_method: "QrCode", qr_active: true });
    expect($(".qrcode-login-content > .qrcode-container > .qrcode-placeholder > span.spinner")).not.toBeNull();
    expect($(".qrcode-placeholder > p").textContent).toBe("Loading QR code...");
    expect($(".qrcode-status > p").textContent).toBe("Loading QR code...");
  });

  it.each<[LoginPageState["qr_state"], string, string]>([
    [{ state: "Waiting", remaining: 300 }, "", "Scan QR code with Kestrune App to login"],
    [{ state: "Scanned" }, "qrcode-status-scanned", "Scanned, please confirm on your phone"],
    [{ state: "Expired" }, "qrcode-status-expired", "QR code expired"],
    [{ state: "Error", message: { text: "登录信息为空" }, failures: 0 }, "qrcode-status-error", "登录信息为空"],
  ])("status line for %o", (qr_state, cls, text) => {
    show({ login_method: "QrCode", qr_active: true, qr_image: IMAGE, qr_state });
    const line = $(".qrcode-status > p");
    expect(line.className).toBe(cls);
    expect(line.textContent).toBe(text);
    expect($(".qrcode-status").getAttribute("aria-live")).toBe("polite");
  });

  it.each<[LoginPageState["qr_overlay"], string]>([
    ["qr_expired", "QR code expired"],
    ["qr_load_failed", "Failed to load"],
  ])("overlay %s offers the retry", (overlay, text) => {
    show({ login_method: "QrCode", qr_active: true, qr_image: IMAGE, qr_overlay: overlay, qr_state: { state: "Expired" } });
    const image = $<HTMLImageElement>(".qrcode-wrapper > img.qrcode-image");
    expect(image.getAttribute("src")).toBe(IMAGE);
    expect(image.alt).toBe("Login QR Code");
    expect($(".qrcode-wrapper > .qrcode-overlay > span.qrcode-overlay-text").textContent).toBe(text);
    act(() => $(".qrcode-overlay > button.qrcode-retry-btn").click());
    expect($("button.qrcode-retry-btn").textContent).toBe("Click to refresh");
    expect(sent).toEqual([{ name: "login.retry_qr", args: {} }]);
  });

  it("an image without an overlay state shows no overlay", () => {
    show({ login_method: "QrCode", qr_active: true, qr_image: IMAGE, qr_state: { state: "Waiting", remaining: 200 } });
    expect($(".qrcode-overlay")).toBeNull();
  });
});
