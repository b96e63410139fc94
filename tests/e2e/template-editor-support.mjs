// The template-editor window of the real program against the loopback fake orchestrator: the
// program connected with a test token, then the window's route opened on a fixture root.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { startOrchestrator } from "../fakes/orchestrator.mjs";
import { appOrigin, invoke, startApp, waitForPage } from "./harness.mjs";

const SERVICE = "Velmora Orchestrator Service Token";

export const clearOrchestratorToken = () =>
  spawnSync("secret-tool", ["clear", "service", SERVICE, "account", process.env.USER ?? process.env.LOGNAME ?? "velmora"]);

/**
 * Starts the fake orchestrator, lets `answer(fake)` program it, starts the program connected to it
 * and opens the template-editor window of `account` on `root`. `stop` ends all of it.
 */
export async function openTemplateEditor({ root, account, token, answer, windowRect }) {
  clearOrchestratorToken();
  const fake = await startOrchestrator({ tokens: [token] });
  answer(fake);
  const app = await startApp({ env: { TOLMIRA_CENTRAL_API_ORIGIN: fake.origin, TOLMIRA_CENTRAL_API_CA_FILE: fake.caFile } });
  const { driver } = app;
  if (windowRect) await driver.manage().window().setRect(windowRect);
  await waitForPage(driver);
  assert.deepEqual(await invoke(driver, "central_api_connect", { token }), { ok: true, value: null });
  const query = new URLSearchParams({ window: "template-editor", root, account });
  await driver.get(`${appOrigin}/index.html?${query}`);
  await waitForPage(driver);
  return {
    fake,
    app,
    driver,
    async stop() {
      await app.stop();
      await fake.close();
      clearOrchestratorToken();
    },
  };
}
