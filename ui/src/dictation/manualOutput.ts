// What the manual view says when the text waits there instead of being
// pasted: the reason the paste could not be prepared, in the user's words
// where the program knows one, else the general explanation. The view shows
// the message on one line, so each says all it has to within it.

export const MANUAL_OUTPUT_MESSAGE =
  'Linux manual output protects your existing clipboard. Copy the transcript, switch to the target, and paste it manually.';

/** The native side's reason for no automatic paste, and what the view says for it. */
const MESSAGE_FOR_REASON: ReadonlyArray<readonly [reason: string, message: string]> = [
  ['No X11 window was saved as the paste target.', 'Not pasted: no other window had the focus. Ready to copy.'],
];

export function manualOutputMessage(unavailableReason: string | null): string {
  return MESSAGE_FOR_REASON.find(([reason]) => reason === unavailableReason)?.[1] ?? MANUAL_OUTPUT_MESSAGE;
}
