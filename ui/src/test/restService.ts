// A small local HTTP service standing in for the backend in tests: real
// sockets on an ephemeral port, routes scripted per test, every request kept.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface SeenRequest {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: string;
  json(): any;
}

export type Route = (req: SeenRequest, res: ServerResponse) => unknown;

export class RestService {
  readonly requests: SeenRequest[] = [];
  private readonly routes = new Map<string, Route>();
  private server: Server | null = null;
  private readonly waiters: Array<() => void> = [];
  url = '';

  async start(): Promise<this> {
    this.server = createServer((req, res) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        const seen: SeenRequest = {
          method: req.method ?? '',
          path: req.url ?? '',
          headers: req.headers,
          body,
          json: () => JSON.parse(body),
        };
        this.requests.push(seen);
        for (const w of this.waiters.splice(0)) w();
        const route = this.routes.get(`${seen.method} ${seen.path}`);
        if (!route) {
          res.writeHead(404).end();
          return;
        }
        void Promise.resolve(route(seen, res)).catch(() => res.destroy());
      });
    });
    await new Promise<void>((resolve) => this.server!.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this;
  }

  async stop(): Promise<void> {
    this.server?.closeAllConnections();
    await new Promise<void>((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }

  reset(): void {
    this.routes.clear();
    this.requests.length = 0;
  }

  on(method: string, path: string, route: Route): this {
    this.routes.set(`${method} ${path}`, route);
    return this;
  }

  /** Answers every request of the route with the same status and JSON body (none for undefined). */
  reply(method: string, path: string, status: number, body?: unknown): this {
    return this.on(method, path, (_req, res) => json(res, status, body));
  }

  /** Answers the route's requests one after the other from the list; the last answer repeats. */
  sequence(method: string, path: string, answers: Array<[number, unknown?]>): this {
    let i = 0;
    return this.on(method, path, (_req, res) => {
      const [status, body] = answers[Math.min(i++, answers.length - 1)];
      json(res, status, body);
    });
  }

  seen(method: string, path: string): SeenRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  async waitForRequests(count: number, timeoutMs = 2000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (this.requests.length < count) {
      if (Date.now() > deadline) throw new Error(`expected ${count} requests, saw ${this.requests.length}`);
      await new Promise<void>((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 50);
      });
    }
  }
}

export function json(res: ServerResponse, status: number, body?: unknown): void {
  if (body === undefined) {
    res.writeHead(status).end();
    return;
  }
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json' }).end(text);
}
