// Renderer bridge of Halcyra Codex Varevo, run in every Codex renderer page through DevTools.
// It offers the relay's models in Codex's model picker, shows the interface in Simplified
// Chinese, and shows generated images inside the conversation and the progress of the local
// proxy's current request. It reports what it did in globals that the Varevo reads back.
//
// Inputs, set before the script runs: window.__HALCYRA_LOCALIZATION_ONLY__ (true: only the
// Chinese interface), __HALCYRA_INJECT_MODELS__, __HALCYRA_INJECT_DEFAULT__ and
// __HALCYRA_PROXY_TOKEN__ (the proxy's access token for its /halcyra/ routes). Tests may also set
// __HALCYRA_PROXY_ORIGIN__ (another loopback origin for the proxy) and __HALCYRA_TIMINGS__
// (shorter values for the named waits below).
//
// Nothing from Codex or the proxy is ever parsed as HTML: elements are built with createElement,
// textContent and setAttribute, and image and download addresses are used only when they are
// http(s) or data:image/ addresses. Every hook catches its own failures, so that a change in
// Codex's internals makes a hook do nothing rather than break the page.
(() => {
  "use strict";

  // ---------------------------------------------------------------------------------------------
  // Prologue and install guard
  // ---------------------------------------------------------------------------------------------

  const VERSION = "@VAREVO_VERSION@";
  const mode = window.__HALCYRA_LOCALIZATION_ONLY__ === true ? "localization" : "relay";

  function attempt(action, fallback) {
    try {
      return action();
    } catch (error) {
      return fallback;
    }
  }

  function textOf(value) {
    return typeof value === "string" ? value : "";
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function hasOwn(object, name) {
    return Object.prototype.hasOwnProperty.call(object, name);
  }

  function randomHex() {
    const bytes = new Uint8Array(8);
    if (!attempt(() => (crypto.getRandomValues(bytes), true), false)) {
      for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
    }
    return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  }

  function sleep(milliseconds) {
    return new Promise((resolve) => setTimeout(resolve, milliseconds));
  }

  function readTimings(defaults) {
    const overrides = window.__HALCYRA_TIMINGS__;
    const result = Object.assign({}, defaults);
    if (!isObject(overrides)) return result;
    for (const name of Object.keys(defaults)) {
      const value = overrides[name];
      if (typeof value === "number" && Number.isFinite(value) && value >= 0) result[name] = value;
    }
    return result;
  }

  // Every wait of the script, in milliseconds.
  const timings = readTimings({
    refreshDelay: 50, // coalesced refresh and measurement
    refreshInterval: 1000,
    documentPoll: 50, // waiting for the body
    requestIdLifetime: 30000, // pending model-list requests
    hostWait: 6000, // waiting for Codex's renderer-to-host channel
    hostPoll: 50,
    settingAnswer: 5000,
    settingRetry: 1500,
    settingRetryWindow: 120000,
    flagInterval: 100,
    flagLifetime: 120000,
    focusDelay: 250,
    downloadLabel: 1800,
    downloadRevoke: 30000,
  });

  function normalizedModels(input) {
    const names = [];
    if (!Array.isArray(input)) return names;
    for (const item of input) {
      if (typeof item !== "string") continue;
      const name = item.trim();
      if (name && !names.includes(name)) names.push(name);
    }
    return names;
  }

  function publishModelGlobals() {
    const names = normalizedModels(window.__HALCYRA_INJECT_MODELS__);
    const given = window.__HALCYRA_INJECT_DEFAULT__;
    window.__halcyraCodexModels = names;
    window.__halcyraCodexDefaultModel = typeof given === "string" && given ? given : names[0] || "";
  }

  // The model globals are read at the moment of use, so that a repeated injection into the same
  // document changes what later hooks add.
  function currentNames() {
    const names = window.__halcyraCodexModels;
    return Array.isArray(names) ? names : [];
  }

  function currentDefault() {
    return textOf(window.__halcyraCodexDefaultModel);
  }

  function whenDocumentRoot(callback) {
    const root = document.body || document.documentElement;
    if (root) {
      attempt(() => callback(root));
      return;
    }
    setTimeout(() => whenDocumentRoot(callback), timings.documentPoll);
  }

  // Runs `action` once, `delay` ms after the first of any number of requests.
  function coalesced(action, delay) {
    let pending = false;
    return function request() {
      if (pending) return;
      pending = true;
      setTimeout(() => {
        pending = false;
        attempt(action);
      }, delay);
    };
  }

  publishModelGlobals();
  if (window.__halcyraCodexVarevoInstalled === VERSION && window.__halcyraCodexVarevoMode === mode) {
    if (typeof window.__halcyraCodexVarevoRefresh === "function") attempt(() => window.__halcyraCodexVarevoRefresh());
    return;
  }
  window.__halcyraCodexVarevoInstalled = VERSION;
  window.__halcyraCodexVarevoMode = mode;

  // ---------------------------------------------------------------------------------------------
  // Locale installer (both modes)
  // ---------------------------------------------------------------------------------------------

  const LOCALE = "zh-CN";
  const LANGUAGES = Object.freeze(["zh-CN", "zh", "en-US", "en"]);
  const RESTART_MARKER = "halcyra.locale.process-restart.v1";
  const RELOAD_MARKER = "halcyra.locale.reload";
  const I18N_CONFIG = "72216192";
  const HAN = /[\u3400-\u9fff]/;

  // Conversation text, prompts, editors, code and terminals, and the bridge's own elements.
  const EXCLUDED_CONTENT = [
    "[data-testid='conversation-turn']", "[data-testid*='message']", "[data-message-author-role]", "article", "pre",
    "code", "textarea", "[contenteditable='true']", ".monaco-editor", ".xterm", "[role='textbox']",
    "[data-halcyra-image-key]", "[data-halcyra-image-tray]", "[data-halcyra-request-activity]",
  ].join(", ");

  const INTERFACE_SURFACES = [
    "button", "a", "label", "nav", "aside", "header", "main", "[role='menu']", "[role='menuitem']", "[role='tab']",
    "[role='dialog']", "[role='navigation']", "[data-testid*='sidebar']", "[data-testid*='settings']",
    "[data-testid*='composer']",
  ].join(", ");

  const TRANSLATED_ATTRIBUTES = ["aria-label", "title", "placeholder"];

  const DICTIONARY = new Map([
    ["New task", "新建任务"],
    ["New Task", "新建任务"],
    ["New chat", "新建对话"],
    ["New Chat", "新建对话"],
    ["Start a new task", "开始新任务"],
    ["Start new task", "开始新任务"],
    ["Open folder", "打开文件夹"],
    ["Open Folder", "打开文件夹"],
    ["Open Folder…", "打开文件夹…"],
    ["Add folder", "添加文件夹"],
    ["Choose folder", "选择文件夹"],
    ["Select folder", "选择文件夹"],
    ["Recent", "最近"],
    ["Projects", "项目"],
    ["Project", "项目"],
    ["Threads", "对话"],
    ["Chats", "对话"],
    ["History", "历史记录"],
    ["Archived", "已归档"],
    ["Archive", "归档"],
    ["Unarchive", "取消归档"],
    ["Settings", "设置"],
    ["Settings…", "设置…"],
    ["General", "常规"],
    ["Appearance", "外观"],
    ["Theme", "主题"],
    ["System", "跟随系统"],
    ["Light", "浅色"],
    ["Dark", "深色"],
    ["Language", "语言"],
    ["Notifications", "通知"],
    ["Account", "账户"],
    ["Sign out", "退出登录"],
    ["Log out", "退出登录"],
    ["Log Out", "退出登录"],
    ["Help", "帮助"],
    ["About", "关于"],
    ["Keyboard shortcuts", "键盘快捷键"],
    ["Keyboard Shortcuts", "键盘快捷键"],
    ["Check for updates", "检查更新"],
    ["Check for Updates…", "检查更新…"],
    ["What's new", "更新内容"],
    ["Search", "搜索"],
    ["Search chats", "搜索对话"],
    ["Search Chats…", "搜索对话…"],
    ["Search files", "搜索文件"],
    ["Search Files…", "搜索文件…"],
    ["Ask anything", "输入任何问题"],
    ["Describe a task", "描述一个任务"],
    ["Send", "发送"],
    ["Stop", "停止"],
    ["Retry", "重试"],
    ["Continue", "继续"],
    ["Cancel", "取消"],
    ["Save", "保存"],
    ["Done", "完成"],
    ["Close", "关闭"],
    ["Delete", "删除"],
    ["Rename", "重命名"],
    ["Pin", "置顶"],
    ["Unpin", "取消置顶"],
    ["Copy", "复制"],
    ["Download", "下载"],
    ["Open", "打开"],
    ["Show in Explorer", "在资源管理器中显示"],
    ["Open in Explorer", "在资源管理器中打开"],
    ["Terminal", "终端"],
    ["Files", "文件"],
    ["Browser", "浏览器"],
    ["Code", "代码"],
    ["Review", "审查"],
    ["Local", "本地"],
    ["Cloud", "云端"],
    ["Automations", "自动化"],
    ["Skills", "技能"],
    ["Model Context Protocol", "模型上下文协议"],
    ["Models", "模型"],
    ["Model", "模型"],
    ["Reasoning effort", "推理强度"],
    ["Effort", "推理强度"],
    ["Low", "低"],
    ["Medium", "中"],
    ["High", "高"],
    ["Extra high", "极高"],
    ["Workspace", "工作区"],
    ["Worktree", "工作树"],
    ["Worktrees", "工作树"],
    ["Create worktree", "创建工作树"],
    ["No conversations yet", "暂无对话"],
    ["Get started", "开始使用"],
    ["Connect", "连接"],
    ["Reconnect", "重新连接"],
    ["Install", "安装"],
    ["Manage", "管理"],
    ["Enabled", "已启用"],
    ["Disabled", "已禁用"],
    ["On", "开"],
    ["Off", "关"],
    ["Default", "默认"],
    ["Recommended", "推荐"],
    ["Always", "始终"],
    ["Never", "从不"],
    ["Allow", "允许"],
    ["Deny", "拒绝"],
    ["Approve", "批准"],
    ["Submit", "提交"],
    ["Feedback", "反馈"],
    ["Loading…", "正在加载…"],
    ["Loading...", "正在加载..."],
    ["Working…", "正在处理…"],
    ["Working...", "正在处理..."],
    ["Toggle Sidebar", "切换侧边栏"],
    ["Toggle Bottom Panel", "切换底部面板"],
    ["Open Terminal", "打开终端"],
    ["Open Browser Tab", "打开浏览器标签页"],
    ["Find", "查找"],
    ["Back", "后退"],
    ["Forward", "前进"],
    ["Zoom In", "放大"],
    ["Zoom Out", "缩小"],
    ["Actual Size", "实际大小"],
  ]);

  const localeStatus = {
    installed: true,
    active: false,
    officialSetting: false,
    fallbackInstalled: false,
    restartRequired: false,
    translated: 0,
    mode: "starting",
    error: "",
    heartbeat: Date.now(),
  };

  let fallbackObserver = null;
  let translatedTotal = 0;

  function mergeLocale(update) {
    Object.assign(localeStatus, update, { heartbeat: Date.now() });
  }

  function storage(name) {
    return attempt(() => window[name], null);
  }

  function storeItem(area, key, value) {
    attempt(() => storage(area).setItem(key, value));
  }

  function removeItem(area, key) {
    attempt(() => storage(area).removeItem(key));
  }

  // Language signals.

  function applyDocumentLanguage() {
    attempt(() => document.documentElement.setAttribute("lang", LOCALE));
  }

  function applyNavigatorLanguages() {
    const getters = {
      language: { configurable: true, get: () => LOCALE },
      languages: { configurable: true, get: () => LANGUAGES },
    };
    try {
      Object.defineProperties(Navigator.prototype, getters);
    } catch (error) {
      attempt(() => Object.defineProperties(navigator, getters));
    }
  }

  // The official setting, through Codex's renderer-to-host channel.

  function failureText(error) {
    let message = "";
    if (typeof error === "string") message = error;
    else if (error && typeof error.message === "string") message = error.message;
    return Array.from(message || "locale setting failed").slice(0, 160).join("");
  }

  function waitForHost() {
    const started = Date.now();
    return new Promise((resolve, reject) => {
      const check = () => {
        const host = window.electronVarevo;
        if (host && typeof host.sendMessageFromView === "function") resolve(host);
        else if (Date.now() - started >= timings.hostWait) reject(new Error("electron bridge unavailable"));
        else setTimeout(check, timings.hostPoll);
      };
      check();
    });
  }

  function hostRequestId() {
    const uuid = attempt(() => (typeof crypto.randomUUID === "function" ? crypto.randomUUID() : ""), "");
    return uuid || "halcyra-locale-" + Date.now() + "-" + randomHex();
  }

  function hostRequest(host, method, params) {
    return new Promise((resolve, reject) => {
      const requestId = hostRequestId();
      let timer = 0;
      const finish = () => {
        clearTimeout(timer);
        window.removeEventListener("message", onAnswer);
      };
      const fail = (error) => {
        finish();
        reject(error);
      };
      function onAnswer(event) {
        const data = attempt(() => event.data, null);
        if (!isObject(data) || data.type !== "fetch-response" || data.requestId !== requestId) return;
        finish();
        if (data.responseType !== "success") {
          reject(new Error(failureText(data.error)));
          return;
        }
        try {
          resolve(JSON.parse(data.bodyJsonString));
        } catch (error) {
          reject(error);
        }
      }
      window.addEventListener("message", onAnswer);
      timer = setTimeout(() => fail(new Error("locale setting timeout")), timings.settingAnswer);
      try {
        const sent = host.sendMessageFromView({
          type: "fetch",
          requestId,
          method: "POST",
          url: "vscode://codex/" + method,
          body: JSON.stringify({ params }),
        });
        if (sent && typeof sent.then === "function") sent.then(null, fail);
      } catch (error) {
        fail(error);
      }
    });
  }

  async function settleOfficialSetting() {
    const host = await waitForHost();
    const current = await hostRequest(host, "get-setting", { key: "localeOverride" });
    if (isObject(current) && current.value === LOCALE) {
      removeItem("localStorage", RESTART_MARKER);
      mergeLocale({
        officialSetting: true,
        restartRequired: false,
        mode: fallbackObserver ? "official+fallback" : "official",
        error: "",
      });
      removeItem("sessionStorage", RELOAD_MARKER);
      return;
    }
    await hostRequest(host, "set-setting", { key: "localeOverride", value: LOCALE });
    storeItem("localStorage", RESTART_MARKER, String(Date.now()));
    mergeLocale({ officialSetting: true, restartRequired: true, mode: "official-updated", error: "" });
  }

  async function exchangeOfficialSetting() {
    const firstAttempt = Date.now();
    for (;;) {
      try {
        await settleOfficialSetting();
        return;
      } catch (error) {
        mergeLocale({ error: failureText(error) });
      }
      if (Date.now() - firstAttempt >= timings.settingRetryWindow) return;
      await sleep(timings.settingRetry);
    }
  }

  // Fallback translation of the application's own interface texts.

  function translateValue(value) {
    const trimmed = value.trim();
    const translation = DICTIONARY.get(trimmed);
    if (translation === undefined) return value;
    const leading = value.length - value.trimStart().length;
    return value.slice(0, leading) + translation + value.slice(leading + trimmed.length);
  }

  // Visits the elements and text nodes below `root` (root included) that are not inside
  // excluded content; text nodes only when they are inside an interface surface.
  function visitInterface(root, rootInSurface, onElement, onText) {
    const stack = [root, rootInSurface];
    while (stack.length) {
      const inSurface = stack.pop();
      const node = stack.pop();
      if (node.nodeType === Node.TEXT_NODE) {
        if (inSurface) onText(node);
        continue;
      }
      if (node.nodeType !== Node.ELEMENT_NODE || node.matches(EXCLUDED_CONTENT)) continue;
      if (onElement) onElement(node);
      const childInSurface = inSurface || node.matches(INTERFACE_SURFACES);
      for (let child = node.lastChild; child; child = child.previousSibling) stack.push(child, childInSurface);
    }
  }

  function translateAttributes(element) {
    let changes = 0;
    for (const name of TRANSLATED_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value === null) continue;
      const translated = translateValue(value);
      if (translated !== value) {
        element.setAttribute(name, translated);
        changes++;
      }
    }
    return changes;
  }

  function translateText(node) {
    const translated = translateValue(node.data);
    if (translated === node.data) return 0;
    node.data = translated;
    return 1;
  }

  function translateSubtree(node) {
    if (!node || !node.isConnected) return 0;
    const parent = node.parentElement;
    if (parent && parent.closest(EXCLUDED_CONTENT)) return 0;
    const inSurface = Boolean(parent && parent.closest(INTERFACE_SURFACES));
    if (node.nodeType === Node.TEXT_NODE) return inSurface ? translateText(node) : 0;
    let changes = 0;
    visitInterface(node, inSurface,
      (element) => { changes += translateAttributes(element); },
      (text) => { changes += translateText(text); });
    return changes;
  }

  // The measurement: how much of the interface reads Chinese, and how much is still English.
  function measureLocale() {
    let chinese = 0;
    let english = 0;
    const root = document.body || document.documentElement;
    if (root) {
      visitInterface(root, false, null, (text) => {
        const trimmed = text.data.trim();
        if (!trimmed) return;
        if (HAN.test(trimmed)) chinese++;
        if (DICTIONARY.has(trimmed)) english++;
      });
    }
    const official = localeStatus.officialSetting;
    mergeLocale({
      active: chinese > 0,
      fallbackInstalled: fallbackObserver !== null,
      translated: translatedTotal,
      visibleChinese: chinese,
      visibleEnglish: english,
      mode: official ? (translatedTotal > 0 ? "official+fallback" : "official") : "fallback",
    });
  }

  function startFallbackTranslation() {
    applyDocumentLanguage();
    whenDocumentRoot((root) => {
      if (fallbackObserver) return;
      // Mutations come in bursts while Codex renders; one measurement covers a burst.
      const measureSoon = coalesced(measureLocale, timings.refreshDelay);
      // The records of its own replacements are dropped: they hold nothing left to translate.
      fallbackObserver = new MutationObserver((records) => {
        attempt(() => {
          for (const record of records) {
            if (record.type === "characterData") translatedTotal += translateSubtree(record.target);
            else for (const node of record.addedNodes) translatedTotal += translateSubtree(node);
          }
        });
        fallbackObserver.takeRecords();
        measureSoon();
      });
      fallbackObserver.observe(root, { childList: true, subtree: true, characterData: true });
      translatedTotal += attempt(() => translateSubtree(root), 0);
      fallbackObserver.takeRecords();
      measureLocale();
    });
  }

  function whenParsed(callback) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => attempt(callback), { once: true });
    else attempt(callback);
  }

  // Feature-flag clients, for the internationalisation config here and the model config below.

  function statsigClients(root) {
    const clients = [];
    const add = (client) => {
      if (client && typeof client === "object" && typeof client.getDynamicConfig === "function" && !clients.includes(client)) {
        clients.push(client);
      }
    };
    if (!root || (typeof root !== "object" && typeof root !== "function")) return clients;
    attempt(() => add(root.firstInstance));
    attempt(() => { if (typeof root.instance === "function") add(root.instance()); });
    attempt(() => { if (root.instances && typeof root.instances === "object") Object.values(root.instances).forEach(add); });
    return clients;
  }

  // Wraps getDynamicConfig once (the mark says so), then fetches the config once to patch it.
  function wrapDynamicConfig(client, mark, configName, patch) {
    if (client[mark]) return;
    const original = client.getDynamicConfig;
    client.getDynamicConfig = function getDynamicConfig(name) {
      const config = original.apply(this, arguments);
      return name === configName ? attempt(() => patch(config), config) : config;
    };
    client[mark] = true;
    attempt(() => client.getDynamicConfig(configName, { disableExposureLog: true }));
  }

  function patchI18nConfig(config) {
    if (!config || typeof config !== "object") return config;
    const flags = { enable_i18n: true, locale_source: "SYSTEM" };
    if (!attempt(() => (Object.assign(config.value, flags), isObject(config.value)), false)) {
      attempt(() => { config.value = Object.assign({}, isObject(config.value) ? config.value : {}, flags); });
    }
    if (!config.__halcyraI18nGetPatched) {
      const originalGet = config.get;
      attempt(() => {
        config.get = function get(key, fallback) {
          if (key === "enable_i18n") return true;
          if (key === "locale_source") return "SYSTEM";
          return typeof originalGet === "function" ? originalGet.apply(this, arguments) : fallback;
        };
        config.__halcyraI18nGetPatched = true;
      });
    }
    return config;
  }

  function patchI18nRoot(root) {
    for (const client of statsigClients(root)) {
      attempt(() => wrapDynamicConfig(client, "__halcyraI18nPatched", I18N_CONFIG, patchI18nConfig));
    }
  }

  // Patches the current root and, where the property can be redefined, every root assigned later
  // at the moment of assignment.
  function watchStatsigRoot() {
    const descriptor = Object.getOwnPropertyDescriptor(window, "__STATSIG__");
    patchI18nRoot(window.__STATSIG__);
    if (descriptor && !descriptor.configurable) return;
    let current = window.__STATSIG__;
    Object.defineProperty(window, "__STATSIG__", {
      configurable: true,
      enumerable: true,
      get() {
        return descriptor && descriptor.get ? descriptor.get.call(window) : current;
      },
      set(value) {
        if (descriptor && descriptor.set) descriptor.set.call(window, value);
        current = value;
        attempt(() => patchI18nRoot(value));
      },
    });
  }

  function startFlagTimer() {
    const started = Date.now();
    const timer = setInterval(() => {
      if (Date.now() - started >= timings.flagLifetime) {
        clearInterval(timer);
        return;
      }
      attempt(() => patchI18nRoot(window.__STATSIG__));
      mergeLocale({});
    }, timings.flagInterval);
  }

  function installChineseLocale() {
    window.__halcyraChineseLocaleStatus = localeStatus;
    applyDocumentLanguage();
    applyNavigatorLanguages();
    exchangeOfficialSetting();
    whenParsed(startFallbackTranslation);
    attempt(watchStatsigRoot);
    startFlagTimer();
    return measureLocale;
  }

  const measure = installChineseLocale();

  // ---------------------------------------------------------------------------------------------
  // Localization-only branch
  // ---------------------------------------------------------------------------------------------

  if (mode === "localization") {
    window.__halcyraCodexVarevoRefresh = measure;
    whenDocumentRoot((root) => {
      new MutationObserver(coalesced(measure, timings.refreshDelay)).observe(root, { childList: true, subtree: true });
      setInterval(() => attempt(measure), timings.refreshInterval);
      measure();
    });
    return;
  }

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

  // The local proxy.

  const DEFAULT_PROXY_ORIGIN = "http://127.0.0.1:9230";
  const PROXY_REQUEST = { cache: "no-store", credentials: "omit" };

  function proxyOrigin() {
    const origin = window.__HALCYRA_PROXY_ORIGIN__;
    return typeof origin === "string" && /^http:\/\/(?:127\.0\.0\.1|localhost):\d{1,5}$/.test(origin) ? origin : DEFAULT_PROXY_ORIGIN;
  }

  function proxyURL(path, query) {
    const parts = query ? [query] : [];
    const token = window.__HALCYRA_PROXY_TOKEN__;
    if (typeof token === "string" && token) parts.push("token=" + encodeURIComponent(token));
    return proxyOrigin() + path + (parts.length ? "?" + parts.join("&") : "");
  }

  // The proxy's own answers bypass the response hook, which would take its image records for
  // images of the page.
  async function proxyJSON(url) {
    const response = await fetch(url, PROXY_REQUEST);
    if (!response.ok) return null;
    return JSON.parse(await response.text());
  }

  // Conversations.

  const DRAFT_KEY = "halcyra.conversation.draft";
  const CONVERSATION_IN_ADDRESS = /(?:thread|conversation|session|task)[/=:]([A-Za-z0-9_.-]+)/i;
  let memoryDraftKey = "";

  function draftKey() {
    const stored = attempt(() => sessionStorage.getItem(DRAFT_KEY), null);
    if (stored) return stored;
    const created = memoryDraftKey || "draft-" + Date.now() + "-" + randomHex();
    memoryDraftKey = created;
    storeItem("sessionStorage", DRAFT_KEY, created);
    return created;
  }

  function currentConversationKey() {
    const row = document.querySelector([
      "[data-app-action-sidebar-thread-id][aria-current='page']",
      "[data-app-action-sidebar-thread-id][data-state='active']",
      "[data-app-action-sidebar-thread-id][aria-selected='true']",
    ].join(", "));
    const id = row ? row.getAttribute("data-app-action-sidebar-thread-id") : "";
    if (id) return "thread:" + id;
    const match = CONVERSATION_IN_ADDRESS.exec(location.pathname + location.search);
    if (match) return "thread:" + match[1];
    return "draft:" + draftKey();
  }

  // Generated images.

  const MAX_IMAGES = 20;
  const MAX_CAPTURE_DEPTH = 9;
  const RECOVERY_AGE = 2 * 60 * 60 * 1000;
  const DEFAULT_FILE_NAME = "halcyra-image.png";
  const LINK_MEMBERS = new Set(["image_url", "imageurl", "b64_json", "b64json", "image_base64"]);

  const images = Array.isArray(window.__halcyraGeneratedImages) ? window.__halcyraGeneratedImages : [];
  const imageKeys = window.__halcyraGeneratedImageKeys instanceof Set ? window.__halcyraGeneratedImageKeys : new Set();
  const renderedKeys = window.__halcyraRenderedImageKeys instanceof Set ? window.__halcyraRenderedImageKeys : new Set();
  window.__halcyraGeneratedImages = images;
  window.__halcyraGeneratedImageKeys = imageKeys;
  window.__halcyraRenderedImageKeys = renderedKeys;

  function isWebAddress(value) {
    return /^https?:\/\//i.test(value);
  }

  function isDataImage(value) {
    return /^data:image\//i.test(value);
  }

  function isSafeImageAddress(value) {
    return typeof value === "string" && (isWebAddress(value) || isDataImage(value));
  }

  function imageKey(id, source) {
    if (id) return id;
    return source.length > 512 ? source.slice(0, 256) + ":" + source.length : source;
  }

  function renderKey(key) {
    return key.slice(-80);
  }

  function holdImage(source, details) {
    if (!isSafeImageAddress(source)) return null;
    const id = textOf(details.id);
    const key = imageKey(id, source);
    if (imageKeys.has(key)) return null;
    imageKeys.add(key);
    const download = textOf(details.downloadURL);
    const createdAt = Number(details.createdAt);
    const record = {
      key,
      id,
      source,
      downloadURL: isSafeImageAddress(download) ? download : source,
      fileName: textOf(details.fileName) || DEFAULT_FILE_NAME,
      conversationKey: textOf(details.conversationKey),
      createdAt: Number.isFinite(createdAt) && createdAt > 0 ? createdAt : Date.now(),
    };
    images.push(record);
    while (images.length > MAX_IMAGES) images.shift();
    return record;
  }

  // An image record of the proxy's store.
  function holdProxyImage(image, conversationKey) {
    return holdImage(image.source, {
      id: image.id,
      downloadURL: image.download_url || image.downloadURL,
      fileName: image.file_name || image.fileName,
      conversationKey: conversationKey !== undefined ? conversationKey : image.conversation_key || image.conversationKey,
      createdAt: image.created_at || image.createdAt,
    });
  }

  function looksBase64(text) {
    return text.length > 256 && /^[A-Za-z0-9+/=]+$/.test(text);
  }

  function imageSourceOfMember(key, value, isImage, mimeType) {
    if (isDataImage(value)) return value;
    if (key === "b64_json" || key === "image_base64" || (isImage && (key === "result" || key === "data"))) {
      const compact = value.replace(/\s+/g, "");
      if (looksBase64(compact)) {
        const type = /^image\/[a-z0-9.+-]+$/.test(mimeType) ? mimeType : "image/png";
        return "data:" + type + ";base64," + compact;
      }
    }
    if ((LINK_MEMBERS.has(key) || isImage) && isWebAddress(value)) return value;
    if ((key === "url" || key === "src") && isWebAddress(value) && /\.(?:png|jpe?g|webp|gif)$/i.test(value.split(/[?#]/)[0])) {
      return value;
    }
    return "";
  }

  function isPageObject(value) {
    return value === window || (typeof Node === "function" && value instanceof Node);
  }

  // Images found anywhere in a parsed value: network answers, messages, app-server results.
  function captureImages(root) {
    let added = 0;
    const visited = new WeakSet();
    const hold = (source) => { if (source && holdImage(source, {})) added++; };
    const visit = (value, inheritedType, depth) => {
      if (depth > MAX_CAPTURE_DEPTH) return;
      if (typeof value === "string") {
        if (isDataImage(value)) hold(value);
        return;
      }
      if (!value || typeof value !== "object" || visited.has(value) || isPageObject(value)) return;
      visited.add(value);
      if (Array.isArray(value)) {
        for (const item of value) visit(item, inheritedType, depth + 1);
        return;
      }
      const type = (textOf(value.type) || textOf(value.kind) || inheritedType).toLowerCase();
      const mimeType = (textOf(value.mime_type) || textOf(value.mimeType)).toLowerCase();
      const isImage = type.includes("image_generation") || type === "output_image" || type === "image" || type === "images" ||
        mimeType.startsWith("image/");
      for (const [name, member] of attempt(() => Object.entries(value), [])) {
        const key = name.toLowerCase();
        if (typeof member === "string") hold(imageSourceOfMember(key, member, isImage, mimeType));
        else if (member && typeof member === "object") {
          const childType = key.includes("image") || key === "inline_data" || key === "inlinedata" ? "image" : type;
          visit(member, childType, depth + 1);
        }
      }
    };
    attempt(() => visit(root, "", 0));
    if (added) attempt(renderCards);
    return added;
  }

  // Binds images to a conversation in the proxy's store; the page follows whatever the answer.
  async function associate(ids, conversationKey) {
    const wanted = ids.filter((id) => typeof id === "string" && id);
    if (!conversationKey || !wanted.length) return;
    try {
      await fetch(proxyURL("/halcyra/associate"), Object.assign({
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ image_ids: wanted, conversation_key: conversationKey }),
      }, PROXY_REQUEST));
    } catch (error) {
      // The binding stays local to this page.
    }
    for (const record of images) if (wanted.includes(record.id)) record.conversationKey = conversationKey;
    attempt(renderCards);
  }

  function acceptProxyImages(list) {
    const conversationKey = currentConversationKey();
    const unassigned = [];
    for (const image of Array.isArray(list) ? list : []) {
      if (!isObject(image) || typeof image.source !== "string") continue;
      const owner = textOf(image.conversation_key || image.conversationKey);
      if (owner && owner !== conversationKey) continue;
      holdProxyImage(image);
      if (!owner && textOf(image.id)) unassigned.push(image.id);
    }
    const held = images.filter((record) => record.id && !record.conversationKey && unassigned.includes(record.id));
    associate(held.map((record) => record.id), conversationKey);
    attempt(renderCards);
    return images.length;
  }

  let imagePollInFlight = false;
  let imageRecoveryDone = false;

  // The newest recent image that no thread has claimed yet: the image of a conversation that was
  // still a draft when its image arrived.
  async function recoverImage(conversationKey) {
    const answer = await proxyJSON(proxyURL("/halcyra/images"));
    const all = isObject(answer) && Array.isArray(answer.images) ? answer.images : [];
    const now = Date.now();
    let newest = null;
    for (const image of all) {
      if (!isObject(image) || typeof image.source !== "string") continue;
      const owner = textOf(image.conversation_key);
      const createdAt = Number(image.created_at) || 0;
      if ((owner && !owner.startsWith("draft:")) || now - createdAt >= RECOVERY_AGE) continue;
      if (!newest || createdAt >= Number(newest.created_at)) newest = image;
    }
    if (!newest) return;
    holdProxyImage(newest, conversationKey);
    await associate([textOf(newest.id)], conversationKey);
  }

  async function pollImages() {
    if (imagePollInFlight) return;
    imagePollInFlight = true;
    try {
      const conversationKey = currentConversationKey();
      const answer = await proxyJSON(proxyURL("/halcyra/images", "conversation_key=" + encodeURIComponent(conversationKey)));
      if (!answer) return;
      const list = Array.isArray(answer.images) ? answer.images : [];
      for (const image of list) if (isObject(image) && typeof image.source === "string") holdProxyImage(image);
      if (!list.length && !imageRecoveryDone) {
        imageRecoveryDone = true;
        await recoverImage(conversationKey);
      }
      renderCards();
    } catch (error) {
      // The next refresh polls again.
    } finally {
      imagePollInFlight = false;
    }
  }

  function rebindDraft(fromKey, toKey) {
    const ids = images.filter((record) => record.id && record.conversationKey === fromKey).map((record) => record.id);
    associate(ids, toKey);
  }

  // Image cards.

  const CARD_STYLE = "box-sizing:border-box;max-width:760px;margin:12px 0;padding:10px;" +
    "border:1px solid rgba(128,128,128,0.28);border-radius:10px;background:Canvas;color:CanvasText;" +
    "font:13px system-ui,-apple-system,'Segoe UI',sans-serif;";
  const LINK_BUTTON_STYLE = "appearance:none;background:none;border:none;padding:0;margin:0;cursor:pointer;" +
    "color:LinkText;font:inherit;text-decoration:underline;";
  const TRAY_STYLE = "position:fixed;right:20px;bottom:86px;z-index:2147483640;box-sizing:border-box;" +
    "width:520px;max-width:calc(100vw - 40px);max-height:70vh;overflow-y:auto;";

  function element(tag, attributes, style) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
    if (style) node.setAttribute("style", style);
    return node;
  }

  function textButton(label, style) {
    const button = element("button", { type: "button" }, style);
    button.textContent = label;
    return button;
  }

  function composerEditor() {
    return document.querySelector(".ProseMirror, [data-testid*='composer'] textarea, " +
      "[data-testid*='composer'] [contenteditable='true'], form textarea, form [contenteditable='true']");
  }

  function focusComposer() {
    const editor = composerEditor();
    if (editor) attempt(() => editor.focus());
  }

  function continueConversation() {
    const editor = composerEditor();
    if (!editor) return;
    attempt(() => editor.scrollIntoView({ block: "center", behavior: "smooth" }));
    setTimeout(() => attempt(() => editor.focus()), timings.focusDelay);
  }

  async function downloadImage(record, button, label) {
    button.textContent = "正在下载…";
    try {
      const response = await fetch(record.downloadURL || record.source, PROXY_REQUEST);
      if (!response.ok) throw new Error("download failed");
      const address = URL.createObjectURL(await response.blob());
      const link = element("a", { href: address, download: record.fileName || DEFAULT_FILE_NAME }, "display:none;");
      (document.body || document.documentElement).appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(address), timings.downloadRevoke);
      button.textContent = "已开始下载";
    } catch (error) {
      button.textContent = "下载失败，请重试";
    }
    setTimeout(() => { button.textContent = label; }, timings.downloadLabel);
  }

  function buildCard(record) {
    const card = element("div", { "data-halcyra-image-key": renderKey(record.key) }, CARD_STYLE);
    const header = element("div", {}, "display:flex;align-items:center;justify-content:space-between;gap:8px;margin-bottom:8px;");
    const title = element("span", {}, "font-weight:600;");
    title.textContent = "生成的图片";
    const toggle = textButton("折叠图片", LINK_BUTTON_STYLE);
    const body = element("div");
    const picture = element("img", { alt: "生成的图片", loading: "eager", src: record.source },
      "display:block;max-width:100%;max-height:480px;height:auto;border-radius:6px;");
    const actions = element("div", {}, "display:flex;gap:16px;margin-top:8px;");
    const download = textButton("下载原图", LINK_BUTTON_STYLE);
    const resume = textButton("继续对话", LINK_BUTTON_STYLE);
    toggle.addEventListener("click", () => {
      const collapse = body.style.display !== "none";
      body.style.display = collapse ? "none" : "";
      toggle.textContent = collapse ? "展开图片" : "折叠图片";
      if (collapse) focusComposer();
    });
    download.addEventListener("click", () => downloadImage(record, download, "下载原图"));
    resume.addEventListener("click", continueConversation);
    header.append(title, toggle);
    actions.append(download, resume);
    body.append(picture, actions);
    card.append(header, body);
    return card;
  }

  function conversationArea() {
    return document.querySelector("main") || document.querySelector("[data-testid*='conversation'], [data-testid*='thread']") ||
      document.body;
  }

  function isVisibleMountNode(node) {
    if (node.closest("aside, [data-testid*='sidebar'], [data-halcyra-image-key], [data-halcyra-image-tray]")) return false;
    const box = node.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  }

  function lastVisible(area, selector) {
    const nodes = area.querySelectorAll(selector);
    for (let i = nodes.length - 1; i >= 0; i--) if (isVisibleMountNode(nodes[i])) return nodes[i];
    return null;
  }

  function findComposer() {
    const direct = document.querySelector(".composer-footer") || document.querySelector("[data-testid*='composer']");
    if (direct) return direct;
    for (const form of document.querySelectorAll("form")) {
      if (form.querySelector("textarea, [contenteditable='true']")) return form;
    }
    return document.querySelector(".ProseMirror");
  }

  function imageTray() {
    let tray = document.querySelector("[data-halcyra-image-tray]");
    if (!tray) {
      tray = element("div", { "data-halcyra-image-tray": "true" }, TRAY_STYLE);
      (document.body || document.documentElement).appendChild(tray);
    }
    return tray;
  }

  // Where new cards go: the conversation's latest answer, else before the composer, else a tray.
  function mountPoint() {
    const area = conversationArea();
    if (area) {
      const selectors = ["[data-message-author-role='assistant'], [data-testid*='assistant-message']",
        "[data-testid='conversation-turn']", ".prose"];
      for (const selector of selectors) {
        const target = lastVisible(area, selector);
        if (target) return (card) => target.appendChild(card);
      }
    }
    const composer = findComposer();
    if (composer && composer.parentNode) return (card) => composer.parentNode.insertBefore(card, composer);
    const tray = imageTray();
    return (card) => tray.appendChild(card);
  }

  function belongsTo(record, conversationKey) {
    return !record.conversationKey || record.conversationKey === conversationKey;
  }

  function renderCards() {
    if (!images.length) return;
    const conversationKey = currentConversationKey();
    const owners = new Map(images.map((record) => [renderKey(record.key), record]));
    const present = new Set();
    for (const card of document.querySelectorAll("[data-halcyra-image-key]")) {
      const key = card.getAttribute("data-halcyra-image-key");
      const record = owners.get(key);
      present.add(key);
      const display = !record || belongsTo(record, conversationKey) ? "" : "none";
      if (card.style.display !== display) card.style.display = display;
    }
    // A card that the page's own rendering removed (a conversation left and opened again) is
    // mounted again.
    for (const key of Array.from(renderedKeys)) if (!present.has(key)) renderedKeys.delete(key);
    const pending = images.filter((record) => belongsTo(record, conversationKey) && !renderedKeys.has(renderKey(record.key)));
    if (!pending.length) return;
    const mount = mountPoint();
    for (const record of pending) {
      mount(buildCard(record));
      renderedKeys.add(renderKey(record.key));
    }
  }

  // Progress of the proxy's current request.

  const PILL_STYLE = "position:fixed;left:50%;transform:translateX(-50%);bottom:92px;z-index:2147483642;" +
    "pointer-events:none;box-sizing:border-box;max-width:min(520px, calc(100vw - 32px));padding:8px 13px;" +
    "border-radius:999px;border:1px solid rgba(128,128,128,0.28);" +
    "background:color-mix(in srgb, Canvas 92%, transparent);color:CanvasText;" +
    "box-shadow:0 6px 24px rgba(0,0,0,0.16);font:12px system-ui,-apple-system,'Segoe UI',sans-serif;" +
    "white-space:nowrap;overflow:hidden;text-overflow:ellipsis;" +
    "backdrop-filter:blur(12px);-webkit-backdrop-filter:blur(12px);";

  let latestActivity = null;
  let activityPollInFlight = false;

  function activityText(activity) {
    const given = textOf(activity.model).trim();
    const model = !given ? "模型" : /grok/i.test(given) ? "Grok" : given;
    const elapsed = Number(activity.elapsed_ms);
    const seconds = Number.isFinite(elapsed) ? Math.max(0, Math.floor(elapsed / 1000)) : 0;
    let middle = " 正在分析 · ";
    if (activity.stage === "tool") middle = " 正在执行文件工具 · ";
    else if (activity.stage === "streaming") middle = " 正在返回结果 · ";
    else if (seconds >= 45) middle = " 仍在处理，正在等待首次响应 · ";
    return model + middle + seconds + "秒";
  }

  function renderActivity() {
    let pill = document.querySelector("[data-halcyra-request-activity]");
    if (!isObject(latestActivity) || latestActivity.active !== true) {
      if (pill) pill.remove();
      return;
    }
    if (!pill) {
      const parent = document.body;
      if (!parent) return;
      pill = element("div", { "data-halcyra-request-activity": "true", role: "status", "aria-live": "polite" }, PILL_STYLE);
      parent.appendChild(pill);
    }
    const text = activityText(latestActivity);
    if (pill.textContent !== text) pill.textContent = text;
  }

  async function pollActivity() {
    if (activityPollInFlight) return;
    activityPollInFlight = true;
    try {
      latestActivity = await proxyJSON(proxyURL("/halcyra/activity"));
    } catch (error) {
      latestActivity = null;
    } finally {
      activityPollInFlight = false;
    }
    attempt(renderActivity);
  }

  // The refresh loop and the bridge status.

  let previousConversationKey = "";

  function publishStatus() {
    window.__halcyraCodexVarevoStatus = {
      installed: true,
      models: currentNames().length,
      defaultModel: currentDefault(),
      appServerPatched: window.__halcyraAppServerPatched === true,
      appServerPatchDisabled,
      heartbeat: Date.now(),
    };
  }

  function refresh() {
    const conversationKey = attempt(currentConversationKey, "");
    if (previousConversationKey.startsWith("draft:") && conversationKey.startsWith("thread:")) {
      attempt(() => rebindDraft(previousConversationKey, conversationKey));
    }
    previousConversationKey = conversationKey;
    attempt(measure);
    attempt(patchStatsig);
    attempt(cleanSidebar);
    pollActivity();
    pollImages();
    attempt(renderCards);
    patchAppServer().catch(() => {});
    publishStatus();
  }

  installResponseHook();
  installMessageHooks();
  window.__halcyraAcceptProxyImages = acceptProxyImages;
  const requestRefresh = coalesced(refresh, timings.refreshDelay);
  window.__halcyraCodexVarevoRefresh = requestRefresh;
  whenDocumentRoot((root) => new MutationObserver(() => requestRefresh()).observe(root, { childList: true, subtree: true }));
  setInterval(requestRefresh, timings.refreshInterval);
  requestRefresh();
})();
