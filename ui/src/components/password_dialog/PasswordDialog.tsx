import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useModalLayer } from "../modal_layer";
import { useApp, useTexts } from "../../context";
import type { PasswordDialogState } from "../../schema";

interface Fields {
  readonly current: string;
  readonly new_password: string;
  readonly confirm: string;
}

const EMPTY: Fields = { current: "", new_password: "", confirm: "" };

function FormFace(props: {
  readonly state: PasswordDialogState;
  readonly fields: Fields;
  readonly onField: (name: keyof Fields, text: string) => void;
  readonly onClose: () => void;
}) {
  const { send } = useApp();
  const t = useTexts();
  const { state, fields } = props;
  const submitting = state.status === "Submitting";
  const first = useRef<HTMLInputElement | null>(null);
  useLayoutEffect(() => first.current?.focus(), []);

  const submit = () => void send("password_dialog.submit", fields);
  const inputs: [keyof Fields, string][] = [
    ...(state.has_password ? [["current", t("password_current_placeholder")] as [keyof Fields, string]] : []),
    ["new_password", t("password_new_placeholder")],
    ["confirm", t("password_confirm_placeholder")],
  ];
  return (
    <>
      {inputs.map(([name, placeholder], i) => (
        <div class="form-group" key={name}>
          <input
            ref={(element) => {
              if (i === 0) first.current = element;
            }}
            type="password"
            class="form-input"
            placeholder={placeholder}
            aria-label={placeholder}
            value={fields[name]}
            disabled={submitting}
            onInput={(event) => props.onField(name, event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !submitting) submit();
            }}
          />
        </div>
      ))}
      {state.validation_error !== null && (
        <div class="error-message" role="alert">
          {state.validation_error}
        </div>
      )}
      <div class="form-actions">
        <button class="btn btn-primary" disabled={submitting} onClick={submit}>
          {submitting ? "..." : t("confirm")}
        </button>
        <button class="btn btn-secondary" disabled={submitting} onClick={props.onClose}>
          {t("cancel")}
        </button>
      </div>
    </>
  );
}

/** Mounted only while shown: the typed values live here, so "Retry" finds them and closing clears them. */
function OpenDialog({ state }: { readonly state: PasswordDialogState }) {
  const { send } = useApp();
  const t = useTexts();
  const [fields, setFields] = useState<Fields>(EMPTY);
  const close = () => void send("password_dialog.close", {});
  const modal = useRef<HTMLDivElement>(null);
  // The first field, or on the result faces the first action, takes the focus.
  const focus = (dialog: HTMLElement) =>
    dialog.querySelector<HTMLElement>(".form-input:not([disabled]), .form-actions button:not([disabled])")?.focus();
  useModalLayer(modal, { focus, escape: close });

  const title = state.has_password ? t("settings_change_password") : t("settings_set_password");
  let face;
  if (state.status === "Succeeded") {
    face = (
      <>
        <div class="success-message" role="status">
          {"✓ "}
          {t("password_changed")}
        </div>
        <div class="form-actions">
          <button class="btn btn-primary" onClick={close}>
            {t("close")}
          </button>
        </div>
      </>
    );
  } else if (state.status === "Failed") {
    face = (
      <>
        <div class="error-message" role="alert">
          {"✗ "}
          {state.failure}
        </div>
        <div class="form-actions">
          <button class="btn btn-primary" onClick={() => void send("password_dialog.retry", {})}>
            {t("retry")}
          </button>
          <button class="btn btn-secondary" onClick={close}>
            {t("close")}
          </button>
        </div>
      </>
    );
  } else {
    face = (
      <FormFace
        state={state}
        fields={fields}
        onField={(name, text) => setFields((old) => ({ ...old, [name]: text }))}
        onClose={close}
      />
    );
  }
  return (
    <div class="password-dialog-overlay" onClick={close}>
      <div
        ref={modal}
        class="password-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="password-dialog-title"
        onClick={(event) => event.stopPropagation()}
      >
        <div class="password-dialog-header">
          <h3 id="password-dialog-title">{title}</h3>
          <button class="dialog-close-btn" aria-label={t("close")} onClick={close}>
            ×
          </button>
        </div>
        <div class="password-dialog-content">{face}</div>
      </div>
    </div>
  );
}

export function PasswordDialog() {
  const state = useApp().store.slices.pages.value.password_dialog;
  if (!state?.show) return null;
  return <OpenDialog state={state} />;
}
