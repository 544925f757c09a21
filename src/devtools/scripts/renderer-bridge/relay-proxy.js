  // The local proxy.

  const DEFAULT_PROXY_ORIGIN = "http://127.0.0.1:@VAREVO_PROXY_PORT@";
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

