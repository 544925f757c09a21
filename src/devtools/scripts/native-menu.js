// Translates Codex's native application menu in the Electron main process and wraps the menu
// setter so that menus built later arrive translated. Its completion value is a JSON status:
// {"status":"ok"|"pending","reason":...,"changed":N,"topLabels":[...]}.
(() => {
  const dictionary = {
    "File": "文件",
    "Edit": "编辑",
    "View": "视图",
    "Window": "窗口",
    "Help": "帮助",
    "Undo": "撤销",
    "Redo": "重做",
    "Cut": "剪切",
    "Copy": "复制",
    "Paste": "粘贴",
    "Delete": "删除",
    "Select All": "全选",
    "Copy conversation path": "复制对话路径",
    "Copy deeplink": "复制深度链接",
    "Copy session id": "复制会话 ID",
    "Copy working directory": "复制工作目录",
    "Close Tab": "关闭标签页",
    "Close": "关闭",
    "Reload Browser Page": "重新加载浏览器页面",
    "Force Reload Browser Page": "强制重新加载浏览器页面",
    "New Window": "新建窗口",
    "Open command menu": "打开命令菜单",
    "Search Chats…": "搜索对话...",
    "Search Files…": "搜索文件...",
    "Rename chat": "重命名对话",
    "Toggle File Tree": "切换文件树",
    "Start Trace Recording": "开始跟踪记录",
    "New Chat": "新建对话",
    "Quick Chat": "快速对话",
    "Open in New Window": "在新窗口中打开",
    "Archive chat": "归档对话",
    "Pin/unpin chat": "固定/取消固定对话",
    "Dictation": "听写",
    "Wake Pet": "唤醒助手",
    "Previous Chat": "上一个对话",
    "Next Chat": "下一个对话",
    "Settings…": "设置...",
    "Keyboard Shortcuts": "键盘快捷键",
    "Process Manager": "进程管理器",
    "Open Folder…": "打开文件夹...",
    "Toggle Sidebar": "切换边栏",
    "Toggle Bottom Panel": "切换底部面板",
    "Toggle Pinned Summary": "切换固定摘要",
    "Open Terminal": "打开终端",
    "Open Browser Tab": "打开浏览器标签页",
    "Toggle Browser Panel": "切换浏览器面板",
    "Toggle Side Panel": "切换侧面板",
    "Find": "查找",
    "Focus Browser Address Bar": "聚焦浏览器地址栏",
    "Back": "后退",
    "Forward": "前进",
    "Go to Chat 1": "转到对话 1",
    "Go to Chat 2": "转到对话 2",
    "Go to Chat 3": "转到对话 3",
    "Go to Chat 4": "转到对话 4",
    "Go to Chat 5": "转到对话 5",
    "Go to Chat 6": "转到对话 6",
    "Go to Chat 7": "转到对话 7",
    "Go to Chat 8": "转到对话 8",
    "Go to Chat 9": "转到对话 9",
    "Log Out": "退出登录",
    "Reload Window": "重新加载窗口",
    "Zoom In": "放大",
    "Zoom Out": "缩小",
    "Actual Size": "实际大小",
    "Toggle Full Screen": "切换全屏",
    "Codex Documentation": "Codex 文档",
    "What's new": "新功能",
    "Automations": "自动化",
    "Local Environments": "本地环境",
    "Worktrees": "工作树",
    "Skills": "技能",
    "Model Context Protocol": "模型上下文协议",
    "Troubleshooting": "故障排除",
    "Send Feedback": "发送反馈",
    "Check for Updates…": "检查更新...",
    "Updates Unavailable": "暂无可用更新",
    "Toggle Debug Menu": "切换调试菜单",
    "Open Deeplink from Clipboard": "从剪贴板打开深度链接",
    "Toggle Query Devtools": "切换查询 DevTools",
    "Toggle React Scan": "切换 React Scan",
  };

  const status = (fields) => JSON.stringify(Object.assign({ status: "ok", changed: 0, topLabels: [] }, fields));

  const loaders = [
    () => process.mainModule.require("electron"),
    () => globalThis.require("electron"),
    () => module.require("electron"),
    () => {
      const builtin = typeof process.getBuiltinModule === "function"
        ? process.getBuiltinModule("module")
        : process.mainModule.require("module");
      return builtin.createRequire(process.execPath)("electron");
    },
  ];
  let electron = null;
  for (const load of loaders) {
    try {
      const candidate = load();
      if (candidate && candidate.Menu) {
        electron = candidate;
        break;
      }
    } catch (ignored) {
      // The next way of reaching the module is tried.
    }
  }
  if (!electron) return status({ status: "pending", reason: "electron-menu-unavailable" });
  const Menu = electron.Menu;

  // Returns the number of labels replaced in the menu and its submenus.
  const translateMenu = (menu, visited = new Set()) => {
    if (!menu || !Array.isArray(menu.items) || visited.has(menu)) return 0;
    visited.add(menu);
    let changed = 0;
    for (const item of menu.items) {
      if (!item) continue;
      const label = item.label;
      if (typeof label === "string" && Object.prototype.hasOwnProperty.call(dictionary, label) &&
          dictionary[label] !== label) {
        item.label = dictionary[label];
        changed += 1;
      }
      changed += translateMenu(item.submenu, visited);
    }
    return changed;
  };

  if (!globalThis.__halcyraNativeMenuInstalled) {
    const previousSetter = Menu.setApplicationMenu;
    Menu.setApplicationMenu = function (menu) {
      translateMenu(menu);
      return previousSetter.call(Menu, menu);
    };
    globalThis.__halcyraNativeMenuInstalled = true;
  }

  const menu = Menu.getApplicationMenu();
  if (!menu) return status({ status: "pending", reason: "application-menu-unavailable" });
  const changed = translateMenu(menu);
  Menu.setApplicationMenu(menu);
  const topLabels = (menu.items || []).map((item) => (item && typeof item.label === "string" ? item.label : ""));
  return status({ changed, topLabels });
})()
