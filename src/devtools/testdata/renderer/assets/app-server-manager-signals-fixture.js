// An app-server client as Codex's bundle exports it, reached through a scoped accessor.
import { modelListAnswer } from "./model-answers-fixture.js";

const client = {
  async sendRequest(method, params) {
    const listing = method === "list-models-for-host" ||
      (method === "send-cli-request-for-host" && params && params.method === "list-models-for-host");
    return listing ? modelListAnswer() : { data: [{ model: "gpt-5.5" }], unrelated: true };
  },
};

export const hostSignals = { get: (scope) => (scope === "local" ? client : null) };
window.__fixtureAppServerClient = client;
window.__fixtureModulesReady = true;
