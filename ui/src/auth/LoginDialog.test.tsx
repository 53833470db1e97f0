// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LoginDialog, LOGIN_WAIT_MS } from './LoginDialog';
import { FakeNative } from '../test/fakeNative';

let native: FakeNative;
let startLogin: ReturnType<typeof vi.fn<() => Promise<void>>>;
let onClose: ReturnType<typeof vi.fn<() => void>>;

function show(props: { initialError?: string } = {}) {
  const services = { listen: native.listen.bind(native), startLogin };
  return render(<LoginDialog isOpen onClose={onClose} services={services} {...props} />);
}

async function pressSignIn() {
  await act(async () => fireEvent.click(screen.getByText('Sign in with Google')));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  native = new FakeNative();
  startLogin = vi.fn(async () => {});
  onClose = vi.fn<() => void>();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('login dialog', () => {
  it('waits for the browser, then times out with its text', async () => {
    show();
    await pressSignIn();
    expect(startLogin).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Waiting for login to complete...')).toBeTruthy();
    expect(screen.getByText('Cancel')).toBeTruthy();
    expect(native.listenerCount('deep-link-received')).toBe(1);

    await act(async () => vi.advanceTimersByTime(LOGIN_WAIT_MS));
    expect(screen.getByText('Login timed out. Please try again.')).toBeTruthy();
    expect(screen.getByText('Sign in with Google')).toBeTruthy();
    expect(native.listenerCount('deep-link-received')).toBe(0);
  });

  it('shows a rejected callback as plain text, never as markup', async () => {
    const { container } = show();
    await pressSignIn();
    const description = encodeURIComponent('<img src=x onerror="window.hacked=1">Denied');
    await act(async () =>
      native.fire('deep-link-received', { urls: ['https://x.example', `talvoro://auth/callback?error=denied&error_description=${description}`] }),
    );
    expect(container.querySelector('.login-error')!.textContent).toBe('<img src=x onerror="window.hacked=1">Denied');
    expect(container.querySelector('img')).toBeNull();
    expect(native.listenerCount('deep-link-received')).toBe(0);
  });

  it('a browser that cannot open shows its message; the initial error replaces the state', async () => {
    startLogin.mockRejectedValue('Not allowed to open url');
    const view = show();
    await pressSignIn();
    expect(screen.getByText('Unable to open browser for login. Please try again.')).toBeTruthy();
    expect(native.listenerCount('deep-link-received')).toBe(0);

    view.rerender(
      <LoginDialog isOpen onClose={onClose} initialError="The keyring is locked" services={{ listen: native.listen.bind(native), startLogin }} />,
    );
    expect(screen.getByText('The keyring is locked')).toBeTruthy();
  });

  it('closing while waiting stops the wait and tells the root', async () => {
    const { container } = show();
    await pressSignIn();
    fireEvent.click(container.querySelector('.login-dialog')!); // inside: stays
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.login-dialog-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(native.listenerCount('deep-link-received')).toBe(0);
    await act(async () => vi.advanceTimersByTime(LOGIN_WAIT_MS));
    expect(screen.queryByText('Login timed out. Please try again.')).toBeNull();
  });
});
