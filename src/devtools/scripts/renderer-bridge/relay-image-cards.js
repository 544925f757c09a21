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

