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

