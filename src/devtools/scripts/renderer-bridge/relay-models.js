  // ---------------------------------------------------------------------------------------------
  // Relay features
  // ---------------------------------------------------------------------------------------------

  const AUTO_MODEL = "halcyra-auto";
  const AUTO_NAME = "智能路由（Auto）";
  const AUTO_DESCRIPTION = "Grok 优先 · 文档智能分流 · Vorne 仅手动";
  const MODEL_CONFIG = "107580212";
  const MAX_PENDING_REQUEST_IDS = 64;
  const MAX_MODULE_IMPORTS = 16;
  const MAX_PATCH_ATTEMPTS = 8;
  const MAX_MEMBERS_EXAMINED = 100;
  const MODULE_PREFIXES = ["use-host-config-", "app-server-manager-signals-"];
  const MODULE_HINT = /use-host-config|app-server-manager-signals|app-initial|app-main|page-|signals|server-manager/i;
  const CONTAINER_MODEL_ARRAYS = [
    ["data"], ["result"], ["pages", 0, "data"], ["result", "data"], ["result", "models"], ["message", "result", "data"],
    ["message", "result", "models"],
  ];
  const CONTAINER_MARKERS = [
    "defaultModel", "default_model", "availableModels", "available_models", "hiddenModels", "hidden_models",
    "modelMetadata", "model_metadata",
  ];

  // Model lists.

  function descriptor(model, template) {
    const entry = template ? Object.assign({}, template) : {};
    const auto = model === AUTO_MODEL;
    entry.model = entry.id = entry.slug = model;
    entry.name = entry.displayName = entry.display_name = auto ? AUTO_NAME : model;
    entry.description = auto ? AUTO_DESCRIPTION : "Halcyra API";
    entry.hidden = false;
    entry.isDefault = entry.is_default = model === currentDefault();
    const effort = template ? template.defaultReasoningEffort : undefined;
    entry.defaultReasoningEffort = effort !== undefined && effort !== null && effort !== "" ? effort : "medium";
    const efforts = template ? template.supportedReasoningEfforts : undefined;
    entry.supportedReasoningEfforts = Array.isArray(efforts) && efforts.length
      ? efforts
      : ["low", "medium", "high"].map((name) => ({ reasoningEffort: name, description: name + " effort" }));
    return entry;
  }

  function isModelArray(value) {
    return Array.isArray(value) && value.every((item) => isObject(item) && typeof item.model === "string");
  }

  function patchNameArray(value) {
    if (!Array.isArray(value) || !value.every((item) => typeof item === "string")) return;
    for (const name of currentNames()) if (!value.includes(name)) value.push(name);
  }

  function patchModelArray(value, allowEmpty) {
    if (!isModelArray(value) || (value.length === 0 && !allowEmpty)) return;
    const names = currentNames();
    const template = value[0];
    for (const item of value) if (names.includes(item.model) && item.hidden !== false) item.hidden = false;
    for (const name of names) if (!value.some((item) => item.model === name)) value.push(descriptor(name, template));
  }

  function memberAt(value, path) {
    let current = value;
    for (const step of path) {
      if (current === null || typeof current !== "object") return undefined;
      current = current[step];
    }
    return current;
  }

  function patchContainer(container) {
    if (!isObject(container)) return;
    const names = currentNames();
    patchModelArray(container.models, hasOwn(container, "defaultModel") || hasOwn(container, "availableModels"));
    patchNameArray(container.models);
    for (const path of CONTAINER_MODEL_ARRAYS) patchModelArray(memberAt(container, path), false);
    for (const key of ["availableModels", "available_models"]) {
      const list = container[key];
      if (Array.isArray(list)) patchNameArray(list);
      else if (list instanceof Set) names.forEach((name) => list.add(name));
    }
    for (const key of ["hiddenModels", "hidden_models"]) {
      const list = container[key];
      if (!Array.isArray(list)) continue;
      for (let i = list.length - 1; i >= 0; i--) if (names.includes(list[i])) list.splice(i, 1);
    }
    if ((container.defaultModel === null || container.defaultModel === undefined) && names.length) {
      container.defaultModel = descriptor(currentDefault() || names[0], null);
    }
  }

  function looksPatchable(value) {
    if (!isObject(value)) return false;
    const arrays = [value.models].concat(CONTAINER_MODEL_ARRAYS.map((path) => memberAt(value, path)));
    if (arrays.some((list) => isModelArray(list) && list.length > 0)) return true;
    return CONTAINER_MARKERS.some((key) => hasOwn(value, key)) && Array.isArray(value.models) &&
      value.models.every((item) => typeof item === "string");
  }

  // Parsed JSON answers of the page's own fetches.
  function installResponseHook() {
    const prototype = attempt(() => Response.prototype, null);
    if (!prototype || typeof prototype.json !== "function" || prototype.json.__halcyraOriginalJson) return;
    const original = prototype.json;
    const json = function json() {
      return original.apply(this, arguments).then((value) => {
        attempt(() => captureImages(value));
        attempt(() => { if (looksPatchable(value)) patchContainer(value); });
        return value;
      });
    };
    json.__halcyraOriginalJson = original;
    prototype.json = json;
  }

  // Model-list requests and answers on Codex's view messages.

  const pendingRequestIds = window.__halcyraModelListRequestIds instanceof Set ? window.__halcyraModelListRequestIds : new Set();
  window.__halcyraModelListRequestIds = pendingRequestIds;

  function rememberRequestId(id) {
    pendingRequestIds.add(id);
    while (pendingRequestIds.size > MAX_PENDING_REQUEST_IDS) pendingRequestIds.delete(pendingRequestIds.values().next().value);
    setTimeout(() => pendingRequestIds.delete(id), timings.requestIdLifetime);
  }

  function onViewMessage(event) {
    const detail = event.detail;
    if (!isObject(detail) || detail.type !== "mcp-request" || !isObject(detail.request)) return;
    const request = detail.request;
    if (request.method !== "model/list") return;
    request.params = Object.assign({}, isObject(request.params) ? request.params : {}, { includeHidden: true });
    if (request.id !== undefined && request.id !== null) rememberRequestId(String(request.id));
  }

  function onWindowMessage(event) {
    const data = event.data;
    captureImages(data);
    if (!isObject(data) || data.type !== "mcp-response") return;
    const message = isObject(data.message) ? data.message : data.response;
    if (!isObject(message) || message.id === undefined || message.id === null) return;
    const id = String(message.id);
    if (!pendingRequestIds.has(id)) return;
    pendingRequestIds.delete(id);
    patchModelArray(memberAt(message, ["result", "data"]), true);
    patchModelArray(memberAt(message, ["result", "models"]), true);
  }

  function installMessageHooks() {
    if (window.__halcyraModelMessagePatchInstalled === true) return;
    window.addEventListener("codex-message-from-view", (event) => attempt(() => onViewMessage(event)), true);
    window.addEventListener("message", (event) => attempt(() => onWindowMessage(event)), true);
    window.__halcyraModelMessagePatchInstalled = true;
  }

  // App-server clients exported by Codex's script modules.

  let patchAttempts = 0;
  let appServerPatchDisabled = false;

  function loadedScriptAddresses() {
    const addresses = [];
    const add = (value) => { if (typeof value === "string" && value && !addresses.includes(value)) addresses.push(value); };
    attempt(() => { for (const script of document.scripts) add(script.src); });
    attempt(() => { for (const link of document.querySelectorAll("link[href]")) add(link.href); });
    attempt(() => { for (const entry of performance.getEntriesByType("resource")) add(entry.name); });
    return addresses.filter((address) => address.includes("/assets/") &&
      attempt(() => new URL(address, location.href).pathname.endsWith(".js"), false));
  }

  function escapedPattern(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }

  // A module that no loaded script names directly may still be named inside one of them.
  async function referencedModule(scripts, prefix) {
    const pattern = new RegExp("[\"'`](\\./assets/" + escapedPattern(prefix) + "[^\"'`]*?\\.js)[\"'`]");
    for (const script of scripts.slice(0, MAX_MODULE_IMPORTS)) {
      const text = await fetch(script).then((response) => (response.ok ? response.text() : ""), () => "");
      const match = pattern.exec(text);
      if (match) return attempt(() => new URL(match[1], script).href, "");
    }
    return "";
  }

  async function moduleAddresses() {
    const loaded = loadedScriptAddresses();
    const chosen = [];
    const choose = (address) => {
      if (address && !chosen.includes(address) && chosen.length < MAX_MODULE_IMPORTS) chosen.push(address);
    };
    for (const prefix of MODULE_PREFIXES) {
      choose(loaded.find((address) => address.includes(prefix)) || (await referencedModule(loaded, prefix)));
    }
    for (const address of loaded) if (MODULE_HINT.test(address)) choose(address);
    return chosen;
  }

  function clientCandidates(module) {
    const found = new Set();
    const add = (value) => { if (value && typeof value === "object") found.add(value); };
    for (const exported of attempt(() => Object.values(module), [])) {
      add(exported);
      if (exported && typeof exported.get === "function") {
        add(attempt(() => exported.get()));
        add(attempt(() => exported.get("local")));
      }
      if (exported && typeof exported === "object") {
        for (const key of attempt(() => Object.keys(exported).slice(0, MAX_MEMBERS_EXAMINED), [])) add(attempt(() => exported[key]));
      }
    }
    return found;
  }

  function patchModelListResult(result) {
    patchModelArray(result, true);
    if (!isObject(result)) return;
    patchModelArray(result.data, true);
    patchModelArray(result.models, true);
  }

  function wrapAppServerClient(client) {
    if (typeof client.sendRequest !== "function" || client.__halcyraModelRequestPatched) return false;
    const original = client.sendRequest;
    client.sendRequest = async function sendRequest(method, params) {
      const result = await original.apply(this, arguments);
      attempt(() => {
        captureImages(result);
        const effective = method === "send-cli-request-for-host" && isObject(params) ? params.method : method;
        if (effective === "list-models-for-host") patchModelListResult(result);
      });
      return result;
    };
    client.__halcyraModelRequestPatched = true;
    return true;
  }

  async function patchAppServer() {
    if (window.__halcyraAppServerPatched === true || appServerPatchDisabled || patchAttempts >= MAX_PATCH_ATTEMPTS) return;
    patchAttempts++;
    try {
      for (const address of await moduleAddresses()) {
        const module = await import(address).catch(() => null);
        if (!module) continue;
        for (const candidate of clientCandidates(module)) {
          if (attempt(() => wrapAppServerClient(candidate), false)) window.__halcyraAppServerPatched = true;
        }
      }
    } finally {
      if (window.__halcyraAppServerPatched !== true && patchAttempts >= MAX_PATCH_ATTEMPTS) appServerPatchDisabled = true;
    }
  }

  // The feature-flag model config.

  function patchModelConfig(config) {
    if (!config || typeof config !== "object") return config;
    const value = isObject(config.value) ? config.value : {};
    const models = Array.isArray(value.available_models) ? value.available_models.slice() : [];
    for (const name of currentNames()) if (!models.includes(name)) models.push(name);
    const patched = Object.assign({}, value, { available_models: models });
    if (currentDefault()) patched.default_model = currentDefault();
    if (attempt(() => { config.value = patched; return config.value === patched; }, false)) return config;
    return Object.assign({}, config, { value: patched });
  }

  function patchStatsig() {
    for (const client of statsigClients(window.__STATSIG__)) {
      attempt(() => wrapDynamicConfig(client, "__halcyraPatched", MODEL_CONFIG, patchModelConfig));
    }
  }

  // Rows that earlier versions left in the sidebar.

  function cleanSidebar() {
    const sidebar = document.querySelector("main aside") || document.querySelector("aside");
    if (!sidebar) return;
    const names = currentNames().map((name) => name.toLowerCase());
    const rows = sidebar.querySelectorAll("[data-app-action-sidebar-thread-id], [data-app-action-sidebar-project-row], li, a, button");
    for (const row of rows) {
      const text = (row.textContent || "").trim().toLowerCase();
      const reason = names.includes(text) ? "model-artifact" : text === "halcyra" ? "legacy-project" : "";
      if (!reason) continue;
      if (row.getAttribute("data-halcyra-bridge-hidden") === reason && row.style.getPropertyPriority("display") === "important") {
        continue;
      }
      row.style.setProperty("display", "none", "important");
      row.setAttribute("data-halcyra-bridge-hidden", reason);
    }
  }

