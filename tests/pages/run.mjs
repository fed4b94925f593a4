// Runs every page test file with Node's test runner. Fails (never skips) when Chromium or the npm
// packages are missing, so a machine without them cannot pass the page tests.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const repo = join(here, "..", "..");
const problems = [];
if (!existsSync("/usr/bin/chromium")) problems.push("Chromium is missing (/usr/bin/chromium): run scripts/setup");
if (!existsSync(join(repo, "node_modules", "playwright-core", "package.json"))) {
  problems.push("node_modules/playwright-core is missing: run scripts/setup (npm ci)");
}
if (problems.length) {
  for (const p of problems) console.error("page tests: " + p);
  process.exit(1);
}
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .sort()
  .map((f) => join(here, f));
if (files.length === 0) {
  console.error("page tests: no test files in " + here);
  process.exit(1);
}
const result = spawnSync(process.execPath, ["--test", "--test-reporter=spec", ...files], {
  cwd: repo,
  stdio: "inherit",
});
process.exit(result.status === null ? 1 : result.status);
