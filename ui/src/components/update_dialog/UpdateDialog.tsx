import { useLayoutEffect, useRef } from "preact/hooks";
import { useApp } from "../../context";
import { isTopDialog, useModalLayer } from "../modal_layer";
import type { UpdateDialogFace, UpdateDialogView } from "../../schema";

function Face({ face }: { readonly face: UpdateDialogFace }) {
  const { send } = useApp();
  switch (face.face) {
    case "available":
      return (
        <>
          <div class="update-info">
            <p class="version-info">{face.heading}</p>
            <p class="update-size">{face.size}</p>
            {face.mandatory_notice !== null && <p class="mandatory-notice">{face.mandatory_notice}</p>}
            {face.managed_notice !== null && <p class="managed-notice">{face.managed_notice}</p>}
            {face.release_notes !== null && (
              <div class="release-notes">
                <h4 aria-level={3}>{face.release_notes_title}</h4>
                <pre tabIndex={0}>{face.release_notes}</pre>
              </div>
            )}
          </div>
          <div class="update-actions">
            {face.update_now !== null && (
              <button class="btn btn-primary" onClick={() => void send("update.start", {})}>
                {face.update_now}
              </button>
            )}
            {face.download_page !== null && (
              <button class="btn btn-primary" onClick={() => void send("update.open_download_page", {})}>
                {face.download_page}
              </button>
            )}
            {face.remind_later !== null && (
              <button class="btn btn-secondary" onClick={() => void send("update.close", {})}>
                {face.remind_later}
              </button>
            )}
          </div>
        </>
      );
    case "downloading":
      return (
        <div class="download-progress">
          <p>{face.heading}</p>
          <p class="current-file">{face.current_file}</p>
          <div
            class="progress-bar"
            role="progressbar"
            aria-label={face.heading}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Number(face.progress_value)}
            aria-valuetext={face.progress_text}
          >
            <div class="progress-fill" style={face.progress_style} />
          </div>
          <p class="progress-text">{face.progress_text}</p>
        </div>
      );
    case "installing":
      return (
        <div class="installing" role="status">
          <div class="spinner" />
          <p>{face.message}</p>
        </div>
      );
    case "completed":
      return (
        <>
          <div class="restart-required" role="status">
            <p class="success-icon" aria-hidden="true">
              ✓
            </p>
            <p>{face.heading}</p>
            <p>{face.hint}</p>
          </div>
          <div class="update-actions">
            <button class="btn btn-primary" onClick={() => void send("update.restart", {})}>
              {face.restart}
            </button>
          </div>
        </>
      );
    case "error":
      return (
        <>
          <div class="update-error" role="alert">
            <p class="error-icon" aria-hidden="true">
              ✕
            </p>
            <p>{face.heading}</p>
            <p class="error-message">{face.message}</p>
          </div>
          <div class="update-actions">
            <button class="btn btn-secondary" onClick={() => void send("update.close", {})}>
              {face.close}
            </button>
          </div>
        </>
      );
  }
}

function OpenDialog({ view }: { readonly view: UpdateDialogView }) {
  const { send } = useApp();
  const dialog = useRef<HTMLDivElement | null>(null);
  const face = view.content.face;
  const firstAction = (element: HTMLElement) =>
    (element.querySelector<HTMLElement>(".update-actions button") ?? element).focus();

  // Modal over every page; Escape asks the core, which decides whether this face may be dismissed.
  useModalLayer(dialog, { focus: firstAction, escape: () => void send("update.close", {}) });

  // Each new face takes the focus to its first control, so the keyboard never stays behind the
  // overlay; not while another dialog is drawn over this one.
  useLayoutEffect(() => {
    const element = dialog.current;
    if (element && isTopDialog(element)) firstAction(element);
  }, [face]);

  return (
    <div class="update-overlay" onClick={() => void send("update.close", {})}>
      <div
        class="update-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        tabIndex={-1}
        ref={dialog}
        onClick={(event) => event.stopPropagation()}
      >
        <div class="update-header">
          {/* A dialog's title is the second level of the outline over any page. */}
          <h3 id="update-dialog-title" aria-level={2}>
            {view.title}
          </h3>
          {view.closable && (
            <button class="close-btn" aria-label={view.close_label} onClick={() => void send("update.close", {})}>
              ✕
            </button>
          )}
        </div>
        <div class="update-content">
          <Face face={view.content} />
        </div>
      </div>
    </div>
  );
}

/** The modal update dialog over every page; the core publishes its face while it is shown. */
export function UpdateDialog() {
  const view = useApp().store.slices.pages.value.update_dialog;
  if (!view) return null;
  return <OpenDialog view={view} />;
}

/** The settings page's update button. */
export function CheckUpdateButton() {
  const { store, send } = useApp();
  const view = store.slices.pages.value.check_update_button;
  if (!view) return null;
  return (
    <button class={view.class} disabled={view.disabled} onClick={() => void send("update.check", {})}>
      {view.label}
    </button>
  );
}
