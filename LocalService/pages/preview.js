'use strict';
// Preview page: shows one file of the service (text and images; anything
// else is offered for download) and reaches the desktop client through
// window.jsToNative(name, argumentText). The client calls TransTaskAdded with
// one JSON text once the downloads it was handed are queued.
(function () {
  const TEXTS_ZH = {
    'Download': '下载', 'Open in a new preview': '在新预览中打开', 'Open in browser': '在浏览器中打开',
    'Copy path': '复制路径', 'Close': '关闭', 'Open in a new window': '在新窗口中打开', 'Loading…': '正在加载…',
    'This file cannot be previewed here.': '此文件无法在此预览。', 'This file is too large to preview.': '此文件过大，无法预览。',
    'The file cannot be shown.': '无法显示此文件。', 'Downloads were added to the transfer list.': '下载任务已加入传输列表。',
    'This needs the desktop client.': '此操作需要桌面客户端。',
  };
  const zh = /(?:^|;\s*)language=zh/.test(document.cookie);
  const t = (text) => (zh && TEXTS_ZH[text]) || text;

  const $ = (id) => document.getElementById(id);
  // The service's prefix, "" at the root.
  const base = location.pathname.replace(/\/v2\/preview_router\/?$/, '');
  const params = new URLSearchParams(location.search);
  const path = params.get('path') || '/';
  const space = params.get('path_type') || 'ent';

  const { hasClient, toClient, cookie } = window.NimbraPage;

  const query = (fields) => Object.keys(fields).map((k) => k + '=' + encodeURIComponent(fields[k])).join('&');
  const itemPath = (p) => p.split('/').filter((part) => part).map(encodeURIComponent).map((part) => '/' + part).join('') || '/';
  const nameOf = (p) => p.split('/').filter((part) => part).pop() || '/';

  const TextTypes = new Set(['txt', 'text', 'md', 'markdown', 'csv', 'tsv', 'log', 'json', 'xml', 'yml', 'yaml', 'ini',
    'conf', 'cfg', 'c', 'h', 'cpp', 'hpp', 'cc', 'py', 'js', 'css', 'sh', 'java', 'go', 'rs', 'sql', 'html', 'htm']);
  const ImageTypes = new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'webp', 'svg', 'ico']);
  // Larger text would only stall the page; it is offered for download instead.
  const TextLimit = 1024 * 1024;

  let record = null;
  let statusTimer = null;

  function status(text) {
    $('status').textContent = text;
    clearTimeout(statusTimer);
    if (text)
      statusTimer = setTimeout(() => { $('status').textContent = ''; }, 4000);
  }

  function sizeText(bytes) {
    if (!(bytes >= 0))
      return '';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let value = bytes;
    let unit = 0;
    for (; value >= 1024 && unit < units.length - 1; ++unit)
      value /= 1024;
    return (unit ? value.toFixed(1) : String(value)) + ' ' + units[unit];
  }

  function extension(p) {
    const name = nameOf(p);
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  }

  const fileAddress = () => base + '/v2/dl_router/databox' + itemPath(path) + '?' + query({ path_type: space, S: cookie('S') });

  function offerDownload(message) {
    $('other-message').textContent = t(message);
    $('other').hidden = false;
  }

  async function showText() {
    const reply = await fetch(fileAddress(), { credentials: 'same-origin' });
    if (!reply.ok)
      throw new Error(reply.statusText);
    // textContent: the file's text is never read as markup.
    $('text').textContent = await reply.text();
    $('text').hidden = false;
  }

  function showImage() {
    const image = $('image');
    image.onerror = () => { image.hidden = true; offerDownload('The file cannot be shown.'); };
    image.alt = nameOf(path);
    image.src = fileAddress();
    image.hidden = false;
  }

  async function load() {
    $('name').textContent = nameOf(path);
    document.title = nameOf(path);
    status(t('Loading…'));
    try {
      const reply = await fetch(base + '/v2/metadata/databox' + itemPath(path) + '?'
        + query({ path_type: space, list: 'false', S: cookie('S') }), { credentials: 'same-origin' });
      const answer = await reply.json();
      if (!reply.ok || !answer || answer.type === 'error')
        throw new Error((answer && answer.message) || reply.statusText);
      record = answer;
      $('size').textContent = sizeText(record.bytes);
      const type = extension(path);
      if (TextTypes.has(type) && record.bytes <= TextLimit)
        await showText();
      else if (ImageTypes.has(type))
        showImage();
      else
        offerDownload(TextTypes.has(type) ? 'This file is too large to preview.' : 'This file cannot be previewed here.');
      status('');
    } catch (error) {
      record = null;
      offerDownload('The file cannot be shown.');
      status(error.message || t('The file cannot be shown.'));
    }
    updateButtons();
  }

  // ---- client -------------------------------------------------------------

  const commands = {
    DownloadFile: { data: () => ({ remotePaths: [record] }), ready: () => record !== null },
    OpenUrlInside: { data: () => ({ url: location.href }) },
    OpenUrlOutside: { data: () => ({ url: location.href }) },
    SetClipboard: { data: () => ({ text: path }) },
    CloseWindowInside: { data: () => undefined },
  };

  function run(name) {
    if (!hasClient()) {
      status(t('This needs the desktop client.'));
      return;
    }
    toClient(name, commands[name].data());
  }

  function updateButtons() {
    for (const button of document.querySelectorAll('[data-command]')) {
      const command = commands[button.dataset.command];
      button.disabled = !hasClient() || (command.ready ? !command.ready() : false);
    }
  }

  window.TransTaskAdded = function () {
    status(t('Downloads were added to the transfer list.'));
  };

  for (const element of document.querySelectorAll('[data-text]'))
    element.textContent = t(element.dataset.text);
  for (const button of document.querySelectorAll('[data-command]'))
    button.addEventListener('click', () => run(button.dataset.command));
  $('new-window').addEventListener('click', (event) => {
    event.preventDefault();
    window.open(location.href, '_blank');
  });
  updateButtons();
  load();
})();
