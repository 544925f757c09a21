// Stand-in for Codex's Electron main process: it builds its application menu through the
// "electron" module beside it only when the test asks, through globalThis.fakeApp.
const { Menu } = require("electron");

globalThis.fakeApp = {
  setMenu(template) {
    Menu.setApplicationMenu(Menu.buildFromTemplate(template));
  },
  // The current menu as nested labels: a label, or [label, [submenu...]].
  labels() {
    const walk = (menu) => menu.items.map((item) => (item.submenu ? [item.label, walk(item.submenu)] : item.label));
    const menu = Menu.getApplicationMenu();
    return JSON.stringify(menu ? walk(menu) : null);
  },
};

setInterval(() => {}, 1000);
