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

