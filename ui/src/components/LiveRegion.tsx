import { useApp, useTexts } from "../context";

/** Announces connection state changes and errors to assistive technology. */
export function LiveRegion() {
  const { store } = useApp();
  const t = useTexts();
  const vpn = store.slices.vpn.value;
  let parts: string[];
  switch (vpn.state) {
    case "Disconnected":
      parts = [t("status_disconnected")];
      break;
    case "Connecting":
      parts = [t("status_connecting")];
      break;
    case "Connected":
      parts = [t("status_connected"), vpn.server];
      break;
    case "Disconnecting":
      parts = [t("status_disconnecting")];
      break;
    case "Error":
      parts = [t("status_error"), vpn.message];
      break;
  }
  return (
    <div class="sr-only" role="status" aria-live="polite">
      {parts.map((part, i) => (
        <span key={i}>{i > 0 ? ` ${part}` : part}</span>
      ))}
    </div>
  );
}
