// What the manual view tells the user when automatic paste could not be
// prepared, chosen by the preparation's reason (the native side's plain
// text). A reason that names nothing the user can act on keeps the view's
// general message.

export const MANUAL_OUTPUT_MESSAGE =
  'Linux manual output protects your existing clipboard. Copy the transcript, switch to the target, and paste it manually.';

export interface ManualReason {
  /** The preparation reasons of this kind begin with one of these. */
  prefixes: readonly string[];
  message: string;
}

// The desktop's portal service lacks what the paste needs: a portal older than
// 1.18 (Debian 12 ships 1.16), or a desktop backend without RemoteDesktop
// version 2 and Clipboard. No retry or permission changes that.
// The view's own guidance already says to copy and paste by hand.
export const PORTAL_CANNOT_PASTE_MESSAGE =
  "This desktop's portal service cannot paste automatically: that needs xdg-desktop-portal 1.18 or newer " +
  'with a backend offering RemoteDesktop version 2 and Clipboard.';

// Our own window had the focus when the dictation started (a dialog, the
// recovery view) and no window was saved before it: there is nowhere to
// paste. The view shows its message on one line, whole.
export const NO_PASTE_TARGET_MESSAGE = 'Not pasted: no other window had the focus. Ready to copy.';

export const MANUAL_REASONS: readonly ManualReason[] = [
  {
    prefixes: ['Clipboard portal is unavailable: ', 'Remote Desktop portal is unavailable: ', 'RequestClipboard failed: '],
    message: PORTAL_CANNOT_PASTE_MESSAGE,
  },
  {
    prefixes: ['No X11 window was saved as the paste target.'],
    message: NO_PASTE_TARGET_MESSAGE,
  },
];

/** The manual view's message for this preparation reason, or null for the general one. */
export function manualReasonMessage(reason: string | null | undefined): string | null {
  if (!reason) return null;
  const found = MANUAL_REASONS.find((r) => r.prefixes.some((p) => reason.startsWith(p)));
  return found ? found.message : null;
}
