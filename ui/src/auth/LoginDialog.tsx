// The sign-in dialog: opens the browser, then waits for the callback. The root
// exchanges the code; the dialog only shows progress and errors.
import { useCallback, useEffect, useRef, useState } from 'react';
import { bridge as nativeBridge, type UnlistenFn } from '../bridge';
import { authService } from '../services/authService';
import { DeepLinkCallbackParser } from './callback';

export const LOGIN_WAIT_MS = 120000;

export interface LoginDialogServices {
  listen: typeof nativeBridge.listen;
  startLogin(): Promise<void>;
}

const defaultServices: LoginDialogServices = {
  listen: (event, handler) => nativeBridge.listen(event, handler),
  startLogin: () => authService.startLogin(),
};

export interface LoginDialogProps {
  isOpen: boolean;
  onClose: () => void;
  initialError?: string;
  services?: LoginDialogServices;
}

export function LoginDialog({ isOpen, onClose, initialError = '', services = defaultServices }: LoginDialogProps) {
  const [error, setError] = useState('');
  const [opening, setOpening] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const unlisten = useRef<UnlistenFn | null>(null);
  // Bumped by every clean-up, so a sign-in that was still starting when the
  // dialog closed (or a callback arrived) does not leave a wait behind.
  const generation = useRef(0);

  const cleanup = useCallback(() => {
    generation.current += 1;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    unlisten.current?.();
    unlisten.current = null;
    setWaiting(false);
  }, []);

  useEffect(() => {
    if (isOpen) return;
    cleanup();
    setError('');
    setOpening(false);
  }, [isOpen, cleanup]);

  useEffect(() => {
    if (!isOpen || !initialError) return;
    cleanup();
    setError(initialError);
    setOpening(false);
  }, [isOpen, initialError, cleanup]);

  useEffect(() => cleanup, [cleanup]);

  const signIn = async () => {
    cleanup();
    const mine = generation.current;
    setError('');
    setOpening(true);
    try {
      const stop = await services.listen<{ urls?: unknown }>('deep-link-received', (event) => {
        const urls = Array.isArray(event.payload?.urls) ? event.payload.urls : [];
        for (const url of urls) {
          if (typeof url !== 'string') continue;
          const result = DeepLinkCallbackParser(url);
          if (result.kind === 'ignore') continue;
          if (result.kind !== 'code') setError(result.message);
          cleanup();
          return;
        }
      });
      if (generation.current !== mine) {
        stop();
        return;
      }
      unlisten.current = stop;
      await services.startLogin();
      setOpening(false);
      if (generation.current !== mine) return;
      setWaiting(true);
      timer.current = setTimeout(() => {
        setError('Login timed out. Please try again.');
        cleanup();
      }, LOGIN_WAIT_MS);
    } catch {
      setOpening(false);
      if (generation.current !== mine) return;
      setError('Unable to open browser for login. Please try again.');
      cleanup();
    }
  };

  const close = () => {
    cleanup();
    onClose();
  };

  if (!isOpen) return null;

  return (
    <div className="login-dialog-overlay" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="login-dialog" role="dialog" aria-modal="true" aria-labelledby="login-dialog-title">
        <button type="button" className="login-close-btn" aria-label="Close" onClick={close}>
          ✕
        </button>
        <h2 id="login-dialog-title">Login to Talvoro</h2>
        <p className="login-instructions">Connect your Talvoro account (Google OAuth):</p>
        <ol className="login-steps">
          <li>Click below to open Google login</li>
          <li>Choose your account</li>
          <li>The app will open automatically when complete</li>
        </ol>
        {waiting ? (
          <div className="login-waiting">
            <div className="login-spinner" aria-hidden="true" />
            <p>Waiting for login to complete...</p>
            <p className="login-hint">Complete the login in your browser</p>
          </div>
        ) : (
          <button type="button" className="login-browser-btn" disabled={opening} onClick={() => void signIn()}>
            {opening ? 'Opening Browser...' : 'Sign in with Google'}
          </button>
        )}
        {error && <p className="login-error">{error}</p>}
        <div className="login-actions">
          <button type="button" className="btn-cancel" onClick={close}>
            {waiting ? 'Cancel' : 'Close'}
          </button>
        </div>
      </div>
    </div>
  );
}
