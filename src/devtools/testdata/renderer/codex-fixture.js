// Stand-ins for the parts of the Codex renderer that the bridge script relies on: the
// renderer-to-host setting channel, the feature-flag clients, the app-server modules, and a
// conversation area that is re-rendered when another thread is opened.
//
// Query parameters: host = answers (default) | none | late | silent | error | error-bare |
// bad-json; statsig = now (default) | manual; app-server = direct (default) | referenced | none.
(() => {
  const params = new URLSearchParams(location.search);

  // Codex's setting store lives in the main process, so it outlives the page: local storage.
  const SETTING = "fixture.localeOverride";
  const hostMode = params.get("host") || "answers";
  window.__fixtureHostRequests = [];

  function settingAnswer(method, request) {
    if (hostMode === "error") return { responseType: "error", error: "denied" };
    if (hostMode === "error-bare") return { responseType: "error" };
    if (hostMode === "bad-json") return { responseType: "success", bodyJsonString: "{not json" };
    if (method === "get-setting") {
      return { responseType: "success", bodyJsonString: JSON.stringify({ value: localStorage.getItem(SETTING) || "en-US" }) };
    }
    if (method === "set-setting") localStorage.setItem(SETTING, request.params.value);
    return { responseType: "success", bodyJsonString: "{}" };
  }

  function sendMessageFromView(message) {
    const method = String(message.url).replace("vscode://codex/", "");
    const request = JSON.parse(message.body);
    window.__fixtureHostRequests.push({ type: message.type, method, httpMethod: message.method, params: request.params });
    if (hostMode === "silent") return;
    const answer = Object.assign({ type: "fetch-response", requestId: message.requestId }, settingAnswer(method, request));
    setTimeout(() => window.postMessage(answer, "*"), 0);
  }

  const installHost = () => { window.electronVarevo = { sendMessageFromView }; };
  if (hostMode === "late") setTimeout(installHost, Number(params.get("host-delay") || 1000));
  else if (hostMode !== "none") installHost();

  // Feature-flag clients with the model config and the internationalisation config.
  function statsigClient() {
    const configs = {
      "107580212": { value: { available_models: ["gpt-5.5"], default_model: "gpt-5.5" } },
      "72216192": {
        value: { enable_i18n: false, locale_source: "USER", region: "eu" },
        get(key, fallback) { return key in this.value ? this.value[key] : fallback; },
      },
    };
    return {
      exposures: [],
      getDynamicConfig(name, options) {
        if (!(options && options.disableExposureLog)) this.exposures.push(name);
        return configs[name] || { value: {} };
      },
    };
  }
  const primary = statsigClient();
  const secondary = statsigClient();
  const statsigRoot = { firstInstance: primary, instance: () => primary, instances: { primary, secondary } };

  // App-server modules, loaded the way Codex's bundle loads them.
  const modules = {
    direct: "assets/app-server-manager-signals-fixture.js",
    referenced: "assets/index-fixture.js",
    none: "assets/app-main-fixture.js",
  };
  const module = document.createElement("script");
  module.type = "module";
  module.src = modules[params.get("app-server") || "direct"];
  document.head.appendChild(module);

  // The conversation area as Codex renders it: replaced whenever another conversation opens.
  function message(role, parts) {
    const turn = document.createElement("div");
    turn.setAttribute("data-testid", "conversation-turn");
    const body = document.createElement("div");
    body.setAttribute("data-message-author-role", role);
    body.append(...parts);
    turn.appendChild(body);
    return turn;
  }

  function threadContent(id) {
    const prose = document.createElement("div");
    prose.className = "prose";
    const paragraph = document.createElement("p");
    paragraph.textContent = "Settings";
    const code = document.createElement("pre");
    code.appendChild(document.createElement("code")).textContent = "Settings";
    const copy = document.createElement("button");
    copy.title = "Copy";
    copy.textContent = "Copy";
    prose.append(paragraph, code, copy);
    const question = document.createElement("p");
    question.textContent = "Question in " + id;
    return [message("user", [question]), message("assistant", [prose])];
  }

  window.fixture = {
    statsigRoot,
    installStatsig() { window.__STATSIG__ = statsigRoot; },
    // Opens a thread (the sidebar row becomes current), or a new draft when `id` is empty.
    open(id) {
      for (const row of document.querySelectorAll("[data-app-action-sidebar-thread-id]")) {
        if (row.getAttribute("data-app-action-sidebar-thread-id") === id) row.setAttribute("aria-current", "page");
        else row.removeAttribute("aria-current");
      }
      document.getElementById("conversation").replaceChildren(...(id ? threadContent(id) : []));
    },
    // A thread whose answer has no assistant message, turn or prose block.
    openBare(id) {
      this.open(id);
      document.getElementById("conversation").replaceChildren();
    },
    removeComposer() { document.getElementById("composer").remove(); },
  };

  if (params.get("statsig") !== "manual") window.__STATSIG__ = statsigRoot;
  document.addEventListener("DOMContentLoaded", () => window.fixture.open("t-1"));
})();
