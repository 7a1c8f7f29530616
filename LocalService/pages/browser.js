'use strict';
// File browser page. It reads and lists through the service's REST interface
// (session cookie plus the request token "S" from the cookie "S") and reaches
// the desktop client only through window.jsToNative(name, argumentText). The
// client calls the global functions at the end with one JSON text.
(function () {
  const TEXTS_ZH = window.NimbraBrowserTexts;
  const zh = /(?:^|;\s*)language=zh/.test(document.cookie);
  const t = (text, ...args) => args.reduce((s, a, i) => s.replace('%' + (i + 1), a), (zh && TEXTS_ZH[text]) || text);
  // A count with its noun: "1 item", "2 items" (Chinese has one form).
  const counted = (count, one, other) => (count === 1 ? t(one) : t(other, count));
  // Buttons that only exercise the client's bridge: a test page asks for them.
  const bridgeTools = new URLSearchParams(location.search).has('bridge-tools');

  const $ = (id) => document.getElementById(id);
  const base = location.pathname.replace(/\/+$/, '');   // the service's prefix, "" at the root

  // ---- service ------------------------------------------------------------

  const { hasClient, toClient, cookie, pathSteps, appendCrumb } = window.NimbraPage;

  const query = (fields) => Object.keys(fields).map((k) => k + '=' + encodeURIComponent(fields[k])).join('&');
  const itemPath = (path) => path.split('/').filter((p) => p).map(encodeURIComponent).map((p) => '/' + p).join('') || '/';

  async function rest(method, path, fields) {
    const token = query({ S: cookie('S') });
    const get = method === 'GET';
    const url = base + path + '?' + (get && fields ? query(fields) + '&' : '') + token;
    const reply = await fetch(url, {
      method, credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: get ? undefined : query(fields || {}),
    });
    const answer = await reply.json();
    if (answer && answer.type === 'error') {
      const error = new Error(answer.message || answer.code);
      error.code = answer.code;
      error.answer = answer;
      throw error;
    }
    return answer;
  }

  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const isTrue = (value) => value === true || value === 'true';
  const textOf = (value) => (value === undefined || value === null ? '' : String(value));

  // An operation that the service turned into a job ends when the job does;
  // answers the failure objects of the items that failed.
  const JobPollMs = 300, JobLimitMs = 10 * 60 * 1000;
  async function settled(answer) {
    if (!(Number(answer.task_type) === 2 && answer.task_id))
      return answer.failed || [];
    for (const end = Date.now() + JobLimitMs; Date.now() < end;) {
      await sleep(JobPollMs);
      let job;
      try {
        job = await rest('GET', '/v2/async/query', { task_id: answer.task_id });
      } catch (error) {
        if (error.answer && Array.isArray(error.answer.failed) && error.answer.failed.length)
          return error.answer.failed;
        throw error;
      }
      if (isTrue(job.is_finish))
        return job.failed || [];
    }
    throw new Error(t('The operation did not finish in time.'));
  }

  // A failure as the user reads it: the service's own message, or that it is out of reach.
  const failureText = (error) => (error && error.code ? error.message || error.code : t('The server cannot be reached.'));

  // ---- client -------------------------------------------------------------

  // Page functions get one JSON text; anything else counts as no data.
  function argument(text) {
    if (typeof text === 'object' && text)
      return text;
    try {
      const value = JSON.parse(text);
      return value && typeof value === 'object' ? value : {};
    } catch (e) {
      return {};
    }
  }

  // ---- state --------------------------------------------------------------

  const spaces = [
    { id: 'ent', name: 'Company space' }, { id: 'self', name: 'My space' },
    { id: 'share_out', name: 'Shared by me' }, { id: 'share_in', name: 'Shared with me' },
  ];
  const view = {
    space: 'ent',
    path: '/',
    folder: null,        // the service's record of the folder shown
    items: [],           // its children, or the hits of a search
    searchKey: null,     // set while search results are shown
    selected: new Set(), // indexes into items
    anchor: -1,          // where a shift-click range starts
    loading: 0,          // ignores answers of superseded requests
  };

  // ---- rendering ----------------------------------------------------------

  function status(text, isError) {
    const line = $('status');
    line.textContent = text;
    line.className = isError ? 'error' : '';
  }

  let toastTimer = 0;
  function toast(message) {
    const box = $('toast');
    box.textContent = message;
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.hidden = true; }, 3000);
  }

  function sizeText(bytes) {
    if (!(bytes >= 0))
      return '';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let value = bytes, unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      ++unit;
    }
    return (unit ? value.toFixed(1) : String(value)) + ' ' + units[unit];
  }

  function timeText(iso) {
    const date = new Date(iso);
    if (isNaN(date))
      return '';
    const two = (n) => String(n).padStart(2, '0');
    return date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate()) + ' '
      + two(date.getHours()) + ':' + two(date.getMinutes());
  }

  const nameOf = (path) => path.split('/').filter((p) => p).pop() || '';
  const parentOf = (path) => '/' + path.split('/').filter((p) => p).slice(0, -1).join('/');
  const joinPath = (folder, name) => (folder.replace(/\/+$/, '') + '/' + name);

  const spaceName = (id) => t((spaces.find((s) => s.id === id) || { name: id }).name);

  function renderSpaces() {
    const list = $('space-list');
    list.textContent = '';
    for (const space of spaces) {
      const entry = document.createElement('li');
      entry.textContent = t(space.name);
      entry.title = entry.textContent;
      entry.dataset.space = space.id;
      entry.className = space.id === view.space ? 'current' : '';
      entry.addEventListener('click', () => open(space.id, '/'));
      list.appendChild(entry);
    }
  }

  function crumb(text, onClick) {
    const node = document.createElement(onClick ? 'a' : 'span');
    node.textContent = text;
    if (onClick)
      node.addEventListener('click', onClick);
    else
      node.className = 'here';
    return node;
  }

  function renderCrumbs() {
    const nav = $('crumbs');
    nav.textContent = '';
    const steps = pathSteps(spaceName(view.space), view.path);
    steps.forEach((step, i) => {
      const last = i === steps.length - 1 && view.searchKey === null;
      appendCrumb(nav, crumb(step.text, last ? null : () => open(view.space, step.path)));
    });
    if (view.searchKey !== null)
      appendCrumb(nav, crumb(t('Results for “%1”', view.searchKey), null));
  }

  function renderRows() {
    const body = $('rows');
    body.textContent = '';
    view.items.forEach((item, index) => {
      const row = document.createElement('tr');
      row.dataset.index = index;
      row.dataset.path = item.path;
      row.draggable = true;
      row.className = view.selected.has(index) ? 'selected' : '';

      const pick = document.createElement('td');
      pick.className = 'pick';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = view.selected.has(index);
      box.addEventListener('click', (event) => {
        event.stopPropagation();
        toggle(index);
      });
      pick.appendChild(box);

      const name = document.createElement('td');
      name.className = 'name';
      name.appendChild(fileOps.icon(item.is_dir));
      const label = document.createElement('span');
      label.className = 'label';
      label.textContent = nameOf(item.path);
      name.appendChild(label);
      if (view.searchKey !== null) {
        const where = document.createElement('span');
        where.className = 'where';
        where.textContent = item.path.slice(0, item.path.lastIndexOf('/')) || '/';
        name.appendChild(where);
      }
      name.title = item.path;

      const size = document.createElement('td');
      size.className = 'size';
      size.textContent = item.is_dir ? '' : sizeText(item.bytes);
      const time = document.createElement('td');
      time.className = 'time';
      time.textContent = timeText(item.modified);

      row.append(pick, name, size, time);
      // As on the desktop: a click selects, a double click opens.
      row.addEventListener('click', (event) => pickRow(index, event));
      row.addEventListener('dblclick', () => {
        select([index]);
        openItem(item);
      });
      row.addEventListener('contextmenu', (event) => {
        event.stopPropagation();
        if (!view.selected.has(index))
          select([index]);
        fileOps.showMenu(event);
      });
      row.addEventListener('dragstart', (event) => {
        // The client carries the drag: it asks for the selection and starts its own.
        event.preventDefault();
        if (!view.selected.has(index))
          select([index]);
        toClient('StartDrag');
      });
      body.appendChild(row);
    });
    const empty = $('empty');
    empty.hidden = view.items.length > 0;
    empty.textContent = view.searchKey !== null ? t('Nothing found.') : t('This folder is empty.');
    renderSelection();
  }

  function renderSelection() {
    for (const row of $('rows').children) {
      const on = view.selected.has(Number(row.dataset.index));
      row.classList.toggle('selected', on);
      row.querySelector('input').checked = on;
    }
    const all = $('pick-all');
    all.checked = view.items.length > 0 && view.selected.size === view.items.length;
    all.indeterminate = view.selected.size > 0 && view.selected.size < view.items.length;
    status(view.selected.size ? t('%1 of %2 selected', view.selected.size, view.items.length)
                              : counted(view.items.length, '1 item', '%1 items'));
    updateButtons();
  }

  // ---- selection ----------------------------------------------------------

  function select(indexes) {
    view.selected = new Set(indexes);
    view.anchor = indexes.length ? indexes[indexes.length - 1] : -1;
    renderSelection();
  }

  function toggle(index) {
    if (view.selected.has(index))
      view.selected.delete(index);
    else
      view.selected.add(index);
    view.anchor = index;
    renderSelection();
  }

  function pickRow(index, event) {
    if (event.metaKey || event.ctrlKey) {
      toggle(index);
    } else if (event.shiftKey && view.anchor >= 0) {
      const from = Math.min(view.anchor, index), to = Math.max(view.anchor, index);
      view.selected = new Set(Array.from({ length: to - from + 1 }, (_, i) => from + i));
      renderSelection();
    } else {
      select([index]);
    }
  }

  const selectedItems = () => [...view.selected].sort((a, b) => a - b).map((i) => view.items[i]);

  // The folder shown, as the service describes it (a minimal record until it answered).
  function currentRecord() {
    return view.folder || { path: view.path, path_type: view.space, from: '', prefix_neid: '', neid: '' };
  }

  function singleFile() {
    const items = selectedItems();
    return items.length === 1 && !items[0].is_dir ? items[0] : null;
  }

  // ---- navigation ---------------------------------------------------------

  const PageSize = 1000;

  function listingFields(offset) {
    const fields = {
      include_deleted: 'false', list: 'true', with_seed: 'false', limit: String(PageSize), content_type: '',
      sort: 'asc', orderby: 'name', path_type: view.space,
    };
    if (offset)
      fields.offset = String(offset);
    return fields;
  }

  function showAnswer(ticket, folder, items) {
    if (ticket !== view.loading)
      return;
    view.folder = folder;
    view.items = items.filter((item) => item && !item.access_restriction);
    view.selected = new Set();
    view.anchor = -1;
    renderCrumbs();
    renderRows();
  }

  function showFailure(ticket, error) {
    if (ticket !== view.loading)
      return;
    // Without the client a lost session goes back to the sign-in page.
    if (error.code === 'Invalid session' && !hasClient()) {
      location.href = base + '/view/login_client/login.html';
      return;
    }
    view.items = [];
    view.selected = new Set();
    renderRows();
    status(error.code ? error.message : t('The server cannot be reached.'), true);
  }

  async function open(space, path) {
    view.space = space;
    view.path = path || '/';
    view.searchKey = null;
    view.folder = null;
    notice('');
    const ticket = ++view.loading;
    // Each folder is a history step, so a browser's back button walks back up.
    const hash = '#' + space + itemPath(view.path);
    if (!location.hash)
      history.replaceState(null, '', hash);
    else if (location.hash !== hash)
      history.pushState(null, '', hash);
    renderSpaces();
    renderCrumbs();
    status(t('Loading…'));
    try {
      const { folder, items } = await listing(view.space, view.path, () => ticket === view.loading);
      showAnswer(ticket, folder, items);
    } catch (error) {
      showFailure(ticket, error);
    }
  }

  // A folder's record and children; a folder larger than one page arrives in pages.
  async function listing(space, path, wanted) {
    const where = '/v2/metadata/databox' + itemPath(path);
    const fields = (offset) => Object.assign(listingFields(offset), { path_type: space });
    const folder = await rest('GET', where, fields(0));
    let items = folder.content || [];
    for (let page = items; page.length >= PageSize && wanted();) {
      page = (await rest('GET', where, fields(items.length))).content || [];
      items = items.concat(page);
    }
    return { folder, items };
  }

  // Shows the folder (or the search) again in place: the selection, the
  // scroll position and the history stay. selectPaths: what to select instead.
  async function refreshList(selectPaths) {
    const ticket = ++view.loading;
    const keep = new Set((selectPaths || selectedItems().map((item) => item.path)).map((path) => path.toLowerCase()));
    const scroll = $('items').scrollTop;
    try {
      let folder, items;
      if (view.searchKey === null) {
        ({ folder, items } = await listing(view.space, view.path, () => ticket === view.loading));
      } else {
        const answer = await rest('GET', '/v2/search/databox' + itemPath(view.path),
                                  { path_type: view.space, orderby: 'name', from: '', query: view.searchKey });
        folder = view.folder || answer;
        items = answer.content || [];
      }
      if (ticket !== view.loading)
        return;
      showAnswer(ticket, folder, items);
      select(view.items.map((item, i) => (keep.has(String(item.path).toLowerCase()) ? i : -1)).filter((i) => i >= 0));
      $('items').scrollTop = scroll;
    } catch (error) {
      showFailure(ticket, error);
    }
  }


  async function search(key) {
    key = String(key || '').trim();
    $('search').value = key;
    if (!key) {
      if (view.searchKey !== null)
        open(view.space, view.path);
      return;
    }
    view.searchKey = key;
    const ticket = ++view.loading;
    renderCrumbs();
    status(t('Loading…'));
    try {
      const answer = await rest('GET', '/v2/search/databox' + itemPath(view.path),
                                { path_type: view.space, orderby: 'name', from: '', query: key });
      showAnswer(ticket, view.folder || answer, answer.content || []);
    } catch (error) {
      showFailure(ticket, error);
    }
  }

  function reload() {
    if (view.searchKey !== null)
      search(view.searchKey);
    else
      open(view.space, view.path);
  }


  function fromHash() {
    let hash;
    try {
      hash = decodeURIComponent(location.hash.slice(1));
    } catch (e) {
      return null;   // a mangled address starts at the default space
    }
    const slash = hash.indexOf('/');
    const space = slash < 0 ? hash : hash.slice(0, slash);
    if (!spaces.some((s) => s.id === space))
      return null;
    return { space, path: slash < 0 ? '/' : hash.slice(slash) };
  }

  // ---- commands -----------------------------------------------------------

  const pageAddress = () => location.origin + base + '/#' + view.space + itemPath(view.path);

  function fileAddress(item) {
    return location.origin + base + '/v2/dl_router/databox' + itemPath(item.path) + '?'
      + query({ path_type: item.path_type || view.space, neid: item.neid || '', S: cookie('S') });
  }

  // The service's preview page shows text and images and offers the rest for download.
  function previewAddress(item) {
    return location.origin + base + '/v2/preview_router?'
      + query({ root: 'databox', path: item.path, path_type: item.path_type || view.space, neid: item.neid || '' });
  }

  function extension(path) {
    const name = nameOf(path);
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  }

  function signOutHere() {
    rest('POST', '/v2/user/logout', {}).catch(() => {}).finally(() => {
      document.cookie = 'X-NIMBRA-SESS-ID=; path=/; max-age=0';
      location.href = base + '/view/login_client/login.html';
    });
  }

  // Each command: what it sends (undefined: no data), and when it can run.
  const commands = {
    DownloadFile: { data: () => ({ remotePaths: selectedItems() }), ready: () => view.selected.size > 0 },
    UploadFile: { data: () => ({ remotePath: currentRecord() }), ready: () => view.searchKey === null },
    LocalEdit: {
      data: () => { const file = singleFile(); return { remotePath: Object.assign({ type: extension(file.path) }, file) }; },
      ready: () => singleFile() !== null,
    },
    OpenUrlOutside: { data: () => ({ url: pageAddress() }) },
    CreateSync: {
      data: () => {
        const items = selectedItems();
        return { remotePath: items.length === 1 && items[0].is_dir ? items[0] : currentRecord() };
      },
    },
    ShowSyncWnd: { data: () => ({}) },
    ShowTransWnd: { data: () => ({}) },
    LoginOut: { data: () => undefined, withoutClient: signOutHere },
    GetSearchKey: {
      data: () => undefined,
      answer: (result) => { if (result && typeof result.key === 'string') search(result.key); },
    },
    SetCurrentPath: { data: () => ({ remotePath: currentRecord() }) },
    StartDrag: { data: () => undefined, ready: () => view.selected.size > 0 },
    SetSelectedPaths: { data: () => ({ remotePaths: selectedItems() }), ready: () => view.selected.size > 0 },
    SetSearchKey: { data: () => ({ key: $('search').value }) },
    GetVersion: {
      data: () => undefined,
      answer: (result) => { if (result && typeof result.version === 'string') toast(t('Version %1', result.version.trim())); },
    },
    SetClipboard: {
      data: () => {
        const items = selectedItems();
        return { text: (items.length ? items.map((item) => item.path) : [view.path]).join('\n') };
      },
    },
    UserInfoChanged: { data: () => undefined },
    OpenUrlInside: { data: () => ({ url: previewAddress(singleFile()) }), ready: () => singleFile() !== null },
    Refresh: { data: () => undefined, before: () => changes.rememberPlace(), withoutClient: reload },
  };

  function run(name) {
    const command = commands[name];
    if (!hasClient()) {
      if (command.withoutClient)
        command.withoutClient();
      else
        toast(t('This needs the desktop client.'));
      return;
    }
    if (command.before)
      command.before();
    const result = toClient(name, command.data());
    if (command.answer)
      command.answer(result);
  }

  const commandReady = (name) => {
    const command = commands[name];
    return (hasClient() || !!command.withoutClient) && (command.ready ? command.ready() : true);
  };

  function updateButtons() {
    for (const button of document.querySelectorAll('[data-command]'))
      button.disabled = !commandReady(button.dataset.command);
    for (const button of document.querySelectorAll('[data-op]'))
      button.disabled = !operations[button.dataset.op].ready();
  }

  // ---- file operations ----------------------------------------------------

  function openItem(item) {
    if (item.is_dir)
      open(item.path_type || view.space, item.path);
    else if (commandReady('OpenUrlInside'))
      run('OpenUrlInside');
  }

  // The change feed and the place kept across a reload live in changes.js.
  const changes = window.NimbraChanges({ rest, isTrue, textOf, itemPath, parentOf, cookie, view, refreshList, fromHash });

  // New folder, Rename, Delete, Move and Copy live in fileops.js.
  const fileOps = window.NimbraFileOps({
    $, t, counted, rest, settled, failureText, listing, refreshList, selectedItems, currentRecord, view, nameOf,
    parentOf, joinPath, itemPath, textOf, spaceName, closeMenus: () => closeMenus(), notice: (text) => notice(text),
    openItem, commandReady, updateButtons: () => updateButtons(),
  });
  const operations = fileOps.operations;

  // ---- menus and notices ----------------------------------------------------

  function closeMenus() {
    $('more').open = false;
    $('context-menu').hidden = true;
  }

  function notice(text) {
    $('notice-text').textContent = text;
    $('notice').hidden = !text;
  }

  // ---- popups -------------------------------------------------------------

  async function showUser() {
    const panel = $('user-panel');
    panel.hidden = false;
    try {
      const user = await rest('GET', '/v2/user/info/get');
      $('user-name').textContent = user.user_name || user.user_slug || '';
      $('user-mail').textContent = user.email || '';
    } catch (error) {
      $('user-name').textContent = error.message || t('The server cannot be reached.');
    }
  }

  function showDialog(text) {
    $('dialog-text').textContent = text;
    $('dialog').hidden = false;
  }

  // ---- set-up -------------------------------------------------------------

  if (!bridgeTools) {
    for (const node of document.querySelectorAll('.bridge-tool'))
      node.remove();
  }
  for (const node of document.querySelectorAll('[data-text]'))
    node.textContent = t(node.getAttribute('data-text'));
  for (const node of document.querySelectorAll('[data-placeholder]'))
    node.placeholder = t(node.getAttribute('data-placeholder'));
  document.documentElement.lang = zh ? 'zh' : 'en';

  for (const button of document.querySelectorAll('[data-command]')) {
    button.addEventListener('click', () => {
      closeMenus();
      run(button.dataset.command);
    });
  }
  for (const button of document.querySelectorAll('[data-op]')) {
    button.addEventListener('click', () => {
      closeMenus();
      const operation = operations[button.dataset.op];
      if (operation.ready())
        operation.run();
    });
  }
  $('notice-close').addEventListener('click', () => notice(''));
  // The web engine's own menu (back, forward, page source) is no menu of this
  // page; text fields keep theirs for cutting and pasting.
  document.addEventListener('contextmenu', (event) => {
    if (event.target.closest && event.target.closest('input, textarea'))
      return;
    event.preventDefault();
    if (!fileOps.isOpen() && event.target.closest && event.target.closest('#items') && !event.target.closest('thead')) {
      select([]);
      fileOps.showMenu(event);
    } else {
      closeMenus();
    }
  });
  $('items').addEventListener('scroll', () => { $('context-menu').hidden = true; });
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    search($('search').value);
  });
  $('search').addEventListener('input', () => toClient('SetSearchKey', { key: $('search').value }));
  $('panel-search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    $('search-panel').hidden = true;
    search($('panel-search').value);
  });
  $('pick-all').addEventListener('click', () => {
    select($('pick-all').checked ? view.items.map((_, i) => i) : []);
  });
  $('dialog-ok').addEventListener('click', () => { $('dialog').hidden = true; });
  document.addEventListener('click', (event) => {
    for (const id of ['user-panel', 'search-panel']) {
      if (!$(id).hidden && !$(id).contains(event.target))
        $(id).hidden = true;
    }
    if ($('more').open && !$('more').contains(event.target))
      $('more').open = false;
    if (!$('context-menu').hidden && !$('context-menu').contains(event.target))
      $('context-menu').hidden = true;
  }, true);
  // Escape closes what is open, innermost first; with nothing open it clears the selection.
  document.addEventListener('keydown', (event) => {
    if ((event.metaKey || event.ctrlKey) && event.key === 'a' && !fileOps.isOpen() && document.activeElement.tagName !== 'INPUT') {
      event.preventDefault();
      select(view.items.map((_, i) => i));
      return;
    }
    if (event.key !== 'Escape')
      return;
    if (fileOps.isOpen()) {
      fileOps.close();
    } else if ($('more').open || !$('context-menu').hidden) {
      closeMenus();
    } else if (!$('user-panel').hidden || !$('search-panel').hidden) {
      $('user-panel').hidden = true;
      $('search-panel').hidden = true;
    } else {
      select([]);
    }
  });
  window.addEventListener('hashchange', () => {
    const place = fromHash();
    if (place && (place.space !== view.space || place.path !== view.path))
      open(place.space, place.path);
  });

  // The service's own names for the two main spaces, and its default space.
  rest('GET', '/v2/config/get', { config_type: '0' }).then((list) => {
    const value = (name) => ((list || []).find((item) => item.name === name) || {}).value;
    const company = value(zh ? 'custom_company_space_zh_name' : 'custom_company_space_en_name');
    const mine = value(zh ? 'custom_my_space_zh_name' : 'custom_my_space_en_name');
    if (company)
      spaces[0].name = company;
    if (mine)
      spaces[1].name = mine;
    renderSpaces();
    renderCrumbs();
  }).catch(() => {});

  if (hasClient()) {
    const version = toClient('GetVersion');
    if (version && typeof version.version === 'string')
      $('version').textContent = t('Version %1', version.version.trim());
  }

  const start = fromHash() || changes.placeAfterReload() || { space: 'ent', path: '/' };
  open(start.space, start.path);
  changes.follow();

  // ---- functions the client calls -----------------------------------------

  // The client names the folder it changed, or the item it uploaded or edited.
  window.RefreshFolder = (text) => {
    const place = argument(text).remotePath || {};
    if (changes.shows(place.path_type || view.space, place.path))
      refreshList();
  };
  window.OpenRemoteFolder = (text) => {
    const place = argument(text).remotePath || {};
    if (spaces.some((s) => s.id === place.path_type) && typeof place.path === 'string')
      open(place.path_type, place.path);
  };
  window.GetSelectedPaths = () => toClient('SetSelectedPaths', { remotePaths: selectedItems() });
  window.GetCurrentPath = () => toClient('SetCurrentPath', { remotePath: currentRecord() });
  window.clientLoginOut = () => toClient('LoginOut');
  window.TransTaskAdded = (text) => {
    const upload = argument(text).isUpload;
    toast(upload === true || upload === 'true' ? t('Uploads were added to the transfer list.') : t('Downloads were added to the transfer list.'));
  };
  window.Search = (text) => search(argument(text).key);
  window.SetSearchKey = (text) => {
    const key = argument(text).key;
    if (typeof key === 'string')
      $('search').value = key;
  };
  window.ShowUserInfoWnd = (text) => {
    if (argument(text).show === 'true')
      showUser();
  };
  window.ShowSearchWnd = (text) => {
    const data = argument(text);
    if (data.show !== 'true')
      return;
    const panel = $('search-panel');
    const x = parseFloat(data.xinset);
    panel.style.left = (x > 0 ? Math.min(x, window.innerWidth - 240) : 12) + 'px';
    panel.hidden = false;
    $('panel-search').value = $('search').value;
    $('panel-search').focus();
  };
  window.ShowToast = (text) => {
    const message = argument(text).message;
    if (typeof message === 'string' && message)
      toast(message);
  };
  window.SetTransProgress = (text) => {
    const data = argument(text);
    const line = $('progress');
    line.hidden = !data.state;
    line.textContent = (data.state || '') + (data.percent ? ' ' + data.percent + '%' : '');
  };
  window.showDlgApproveApply = () => showDialog(t('This operation needs an approval request.'));
})();
