// A Node.js main process without Electron, for the menu script's "electron-menu-unavailable".
setInterval(() => {}, 1000);
