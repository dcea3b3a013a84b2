// The harness catches what the plug-in's policy refuses and what goes wrong in page code, and lets
// through what the policy allows: without that, the other browser tests would prove nothing.
import assert from "node:assert/strict";
import { browserSuite, settle } from "./harness.js";

const fixture = new URL("./fixtures/policy_breaker.js", import.meta.url);

browserSuite("problem catcher", (pageTest) => {
  const cases = [
    { action: "style-attribute", kind: "violation", report: /^style-src-attr inline$/ },
    { action: "style-in-markup", kind: "violation", report: /^style-src-attr inline$/ },
    { action: "style-element", kind: "violation", report: /^style-src-elem inline$/ },
    { action: "inline-script", kind: "violation", report: /^script-src-elem inline$/ },
    { action: "eval", kind: "violation", report: /^script-src eval$/ },
    { action: "new-function", kind: "violation", report: /^script-src eval$/ },
    { action: "blob-worker", kind: "violation", report: /^worker-src blob$/ },
    {
      action: "fetch-elsewhere",
      kind: "violation",
      report: /^connect-src https:\/\/example\.com\/$/,
    },
    { action: "console-error", kind: "console", report: /^something broke$/ },
    { action: "throw", kind: "pageerror", report: /something threw/ },
  ];
  for (const { action, kind, report } of cases) {
    pageTest(`reports ${action} as a ${kind}`, { fixture }, async ({ problems, load }) => {
      await load(`/#${action}`);
      await problems.take(kind, report);
    });
  }

  pageTest("lets styling through the CSSOM pass", { fixture }, async ({ page, load }) => {
    await load("/#cssom");
    const style = await page.evaluate(() => document.body.style.cssText);
    assert.equal(style, "color: red; --vt-test: 1px;");
  });

  pageTest("holds a problem that is not taken until the test's end", { fixture }, async (world) => {
    await world.load("/#console-error");
    await settle(world.page);
    assert.throws(() => world.problems.assertNone(), /console: something broke/);
    await world.problems.take("console");
  });
});
