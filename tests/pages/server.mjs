// A small loopback web server for the page tests. One instance serves the shell's local pages from
// bar/ with the content security policy the shell sends; another serves the CRM test pages and the
// CRM's token endpoint.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const REPO = fileURLToPath(new URL("../../", import.meta.url));
export const BAR_DIR = join(REPO, "bar");
export const FIXTURES = fileURLToPath(new URL("./fixtures/", import.meta.url));
export const TEST_CRM_URL = "https://crm-test.kelvo.invalid/";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".ico": "image/x-icon",
  ".png": "image/png",
  ".json": "application/json",
};

// "'sha256-" + the padded base64 SHA-256 of the whole file + "'".
export function scriptHash(file) {
  return "'sha256-" + createHash("sha256").update(readFileSync(join(BAR_DIR, file))).digest("base64") + "'";
}

// The policy of the local pages: the directives of the compiled-in policy, with "script-src" holding
// 'self' and the hashes of offline.js and bar.js, in that order. The two extra connect-src sources
// stand for the command bridge's custom protocol and its local HTTP host.
export function localPagePolicy() {
  const directives = {
    "default-src": "'self'",
    "connect-src": "'self' kelvo-ipc: http://kelvo-ipc.localhost",
    "font-src": "'self'",
    "img-src": "'self' data:",
    "script-src": ["'self'", scriptHash("offline.js"), scriptHash("bar.js")].join(" "),
    "style-src": "'self' 'unsafe-inline'",
  };
  return Object.entries(directives)
    .map(([name, sources]) => name + " " + sources)
    .join("; ");
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function listen(handler) {
  return new Promise((resolve, reject) => {
    const server = createServer((req, res) => {
      Promise.resolve(handler(req, res)).catch((err) => {
        res.writeHead(500, { "Content-Type": "text/plain" });
        res.end(String(err && err.stack ? err.stack : err));
      });
    });
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        server,
        origin: "http://127.0.0.1:" + port,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

// Serves /bar.html, /offline.html and their files as the shell does: a policy header on .html answers
// only, and "asset not found: " with status 500 for anything else. Extra test pages can be added
// with pages[path] = html; they get the same policy.
export async function startLocalPages() {
  const pages = {};
  const policy = localPagePolicy();
  const srv = await listen((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (Object.prototype.hasOwnProperty.call(pages, path)) {
      res.writeHead(200, { "Content-Type": TYPES[".html"], "Content-Security-Policy": policy });
      res.end(pages[path]);
      return;
    }
    const name = normalize(path).replace(/^\/+/, "");
    let body;
    try {
      if (name.includes("/") || name.includes("\\") || name === "") throw new Error("no");
      body = readFileSync(join(BAR_DIR, name));
      // The build fills its test CRM address in; these tests serve the default one.
      if (name === "bar.html") body = body.toString("utf8").replace("@KELVO_TEST_CRM_URL@", TEST_CRM_URL);
    } catch {
      res.writeHead(500, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("asset not found: " + path);
      return;
    }
    const headers = { "Content-Type": TYPES[extname(name)] || "application/octet-stream" };
    if (name.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  return { ...srv, pages, policy };
}

// Serves the CRM test pages from fixtures/ and the token endpoint. Every token request is recorded
// in tokenRequests; tokenAnswer says what the endpoint answers ({status, body}).
export async function startCrm() {
  const state = {
    tokenRequests: [],
    tokenAnswer: { status: 200, body: { success: true, data: { token: "tok-1", token_meta: { id: 42 } } } },
  };
  const srv = await listen(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/api/user/security/tokens") {
      const body = await readBody(req);
      state.tokenRequests.push({ method: req.method, headers: req.headers, body });
      const answer = state.tokenAnswer;
      res.writeHead(answer.status, { "Content-Type": "application/json" });
      res.end(typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body));
      return;
    }
    const name = normalize(url.pathname).replace(/^\/+/, "") || "crm.html";
    let body;
    try {
      if (name.includes("/") || name.includes("\\")) throw new Error("no");
      body = readFileSync(join(FIXTURES, name));
    } catch {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(name)] || "application/octet-stream" });
    res.end(body);
  });
  return Object.assign(state, srv);
}
