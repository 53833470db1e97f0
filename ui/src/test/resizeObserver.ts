// A ResizeObserver for jsdom, which has none: the test says when the boxes
// being watched have changed size.
export interface FakeResizeObservers {
  resize(): void;
  uninstall(): void;
}

export function installResizeObserver(): FakeResizeObservers {
  const watching = new Set<FakeResizeObserver>();
  class FakeResizeObserver {
    constructor(private readonly callback: ResizeObserverCallback) {}
    observe(): void {
      watching.add(this);
    }
    unobserve(): void {
      watching.delete(this);
    }
    disconnect(): void {
      watching.delete(this);
    }
    notify(): void {
      this.callback([], this as unknown as ResizeObserver);
    }
  }
  const had = Object.getOwnPropertyDescriptor(globalThis, 'ResizeObserver');
  Object.defineProperty(globalThis, 'ResizeObserver', { configurable: true, writable: true, value: FakeResizeObserver });
  return {
    resize: () => [...watching].forEach((o) => o.notify()),
    uninstall: () => {
      if (had) Object.defineProperty(globalThis, 'ResizeObserver', had);
      else delete (globalThis as { ResizeObserver?: unknown }).ResizeObserver;
    },
  };
}
