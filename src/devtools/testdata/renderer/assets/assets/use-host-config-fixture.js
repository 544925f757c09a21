// The on-demand host-config chunk, whose client is a member of an exported object.
import { modelListAnswer } from "../model-answers-fixture.js";

const client = {
  async sendRequest(method) {
    return method === "list-models-for-host" ? modelListAnswer() : { unrelated: true };
  },
};

export const hostConfig = { name: "host-config", appServer: client };
window.__fixtureAppServerClient = client;
