'use strict';
// File operations of the browser page: New folder, Rename, Delete, Move and
// Copy through the service's REST routes, with the sheets that ask for a
// name, a confirmation or a destination folder. The browser page hands in
// what it shares; failures stay in the open sheet, or show in the page's
// notice for items that failed inside an operation that ran.
window.NimbraFileOps = function (page) {
  const {
    $, t, counted, rest, settled, failureText, listing, refreshList, selectedItems, currentRecord, view, nameOf,
    parentOf, joinPath, itemPath, textOf, spaceName, closeMenus, notice, openItem, commandReady, updateButtons,
  } = page;

  // Icons are drawn, not letters: a glyph's size depends on the fonts at hand.
  const SvgNs = 'http://www.w3.org/2000/svg';
  const IconShapes = {
    folder: 'M1 3.5A1.5 1.5 0 0 1 2.5 2h4.3l1.7 1.8h7A1.5 1.5 0 0 1 17 5.3v8.2a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 1 13.5z',
    file: 'M4.5 1h6L15 5.5V14a1 1 0 0 1-1 1H4.5a1 1 0 0 1-1-1V2a1 1 0 0 1 1-1zM10 2v4h4',
  };
  function icon(isDir) {
    const svg = document.createElementNS(SvgNs, 'svg');
    svg.setAttribute('class', 'icon ' + (isDir ? 'folder' : 'file'));
    svg.setAttribute('viewBox', '0 0 18 16');
    svg.setAttribute('aria-hidden', 'true');
    const shape = document.createElementNS(SvgNs, 'path');
    shape.setAttribute('d', isDir ? IconShapes.folder : IconShapes.file);
    if (isDir) {
      shape.setAttribute('fill', 'currentColor');
    } else {
      shape.setAttribute('fill', 'none');
      shape.setAttribute('stroke', 'currentColor');
      shape.setAttribute('stroke-width', '1.3');
      shape.setAttribute('stroke-linejoin', 'round');
    }
    svg.appendChild(shape);
    return svg;
  }

  // The page's own menu of the operations, where the right click was.
  function showContextMenu(event) {
    event.preventDefault();
    closeMenus();
    const menu = $('context-menu');
    updateButtons();
    menu.hidden = false;
    const x = Math.min(event.clientX, window.innerWidth - menu.offsetWidth - 4);
    const y = Math.min(event.clientY, window.innerHeight - menu.offsetHeight - 4);
    menu.style.left = Math.max(0, x) + 'px';
    menu.style.top = Math.max(0, y) + 'px';
  }

  // An item as the batch operations name it.
  function batchItem(item, withRev) {
    const space = item.path_type || view.space;
    const entry = { root: 'databox', path: item.path, path_type: space, from: textOf(item.from), prefix_neid: textOf(item.prefix_neid) };
    if (withRev) {
      entry.rev = textOf(item.rev);
      if (item.neid !== undefined && item.neid !== '')
        entry.neid = item.neid;
    } else if ((space === 'share_in' || space === 'share_out') && item.neid !== undefined && item.neid !== '') {
      entry.neid = item.neid;
    }
    return entry;
  }

  function nameProblem(name) {
    if (!name)
      return t('Enter a name.');
    if (name.includes('/'))
      return t('A name cannot contain “/”.');
    if (name === '.' || name === '..' || name.includes('\0'))
      return t('This name is not allowed.');
    return '';
  }

  // Items that failed inside an operation that ran: the first with its reason, then how many more.
  function reportFailures(failed) {
    if (!failed.length)
      return;
    const first = failed[0] || {};
    const more = failed.length - 1;
    notice(t('“%1”: %2', nameOf(textOf(first.path)), textOf(first.message || first.code))
           + (more ? ' ' + counted(more, '1 more item failed.', '%1 more items failed.') : ''));
  }

  function newFolder() {
    const folder = currentRecord();
    ask({
      title: t('New folder'), text: t('Name of the new folder'), name: '', ok: t('New folder'),
      submit: async (name) => {
        const path = joinPath(view.path, name);
        try {
          await rest('POST', '/v2/fileops/create_folder/databox' + itemPath(path),
                     { path_type: view.space, from: textOf(folder.from), prefix_neid: textOf(folder.prefix_neid) });
        } catch (error) {
          return failureText(error);
        }
        await refreshList([path]);
        return '';
      },
    });
  }

  function rename() {
    const item = selectedItems()[0];
    const old = nameOf(item.path);
    ask({
      title: t('Rename'), text: t('New name of “%1”', old), name: old, ok: t('Rename'),
      submit: async (name) => {
        if (name === old)
          return '';
        const to = joinPath(parentOf(item.path), name);
        const space = item.path_type || view.space;
        try {
          const failed = await settled(await rest('POST', '/v2/fileops/move', {
            root: 'databox', from_path: item.path, from_path_type: space, from_from: textOf(item.from),
            from_prefix_neid: textOf(item.prefix_neid), from_neid: textOf(item.neid), to_path: to, to_path_type: space,
            to_from: textOf(item.from), to_prefix_neid: textOf(item.prefix_neid), ignore_share: 'false',
          }));
          if (failed.length)
            return textOf(failed[0].message || failed[0].code);
        } catch (error) {
          return failureText(error);
        }
        await refreshList([to]);
        return '';
      },
    });
  }

  function removeSelected() {
    const items = selectedItems();
    ask({
      title: t('Delete'),
      text: items.length === 1 ? t('Delete “%1”?', nameOf(items[0].path)) : t('Delete %1 items?', items.length),
      ok: t('Delete'),
      submit: async () => {
        let failed;
        try {
          failed = await settled(await rest('POST', '/v2/fileops/batch_delete',
                                            { json: JSON.stringify({ pathes: items.map((item) => batchItem(item, false)) }) }));
        } catch (error) {
          return failureText(error);
        }
        await refreshList();
        reportFailures(failed);
        return '';
      },
    });
  }

  function moveOrCopy(kind) {
    const items = selectedItems();
    const one = items.length === 1 ? nameOf(items[0].path) : null;
    const title = kind === 'move' ? (one ? t('Move “%1” to', one) : t('Move %1 items to', items.length))
                                  : (one ? t('Copy “%1” to', one) : t('Copy %1 items to', items.length));
    pickFolder({
      title, ok: kind === 'move' ? t('Move here') : t('Copy here'),
      submit: async (folder) => {
        const to = { root: 'databox', path: folder.path, path_type: view.space, from: textOf(folder.from) };
        if (kind === 'move' || textOf(folder.prefix_neid))
          to.prefix_neid = textOf(folder.prefix_neid);
        if (kind === 'move' && textOf(folder.neid))
          to.neid = folder.neid;
        const from = items.map((item) => batchItem(item, kind === 'copy'));
        let failed;
        try {
          failed = await settled(await rest('POST', kind === 'move' ? '/v2/fileops/batch_move' : '/v2/fileops/batch_copy',
                                            { json: JSON.stringify({ from, to }) }));
        } catch (error) {
          return failureText(error);
        }
        // Nothing moved or copied: the reason stays in the picker.
        if (failed.length === items.length)
          return textOf(failed[0].message || failed[0].code);
        await refreshList(kind === 'copy' ? undefined : []);
        reportFailures(failed);
        return '';
      },
    });
  }

  const operations = {
    open: {
      ready: () => { const items = selectedItems(); return items.length === 1 && (items[0].is_dir || commandReady('OpenUrlInside')); },
      run: () => openItem(selectedItems()[0]),
    },
    newFolder: { ready: () => view.searchKey === null && view.folder !== null, run: newFolder },
    rename: { ready: () => view.selected.size === 1, run: rename },
    remove: { ready: () => view.selected.size > 0, run: removeSelected },
    move: { ready: () => view.selected.size > 0, run: () => moveOrCopy('move') },
    copy: { ready: () => view.selected.size > 0, run: () => moveOrCopy('copy') },
  };

  // ---- sheets ---------------------------------------------------------------

  // One sheet at a time. submit answers an error text to show (the sheet
  // stays, with what was typed) or '' when done.
  let sheet = null;

  function openSheet(id) {
    closeMenus();
    sheet = id;
    $('shade').hidden = false;
    $(id).hidden = false;
  }

  function closeSheet() {
    if (!sheet)
      return;
    $(sheet).hidden = true;
    $('shade').hidden = true;
    sheet = null;
  }

  async function submitSheet(okButton, errorLine, work) {
    okButton.disabled = true;
    errorLine.textContent = '';
    try {
      const problem = await work();
      if (problem)
        errorLine.textContent = problem;
      else
        closeSheet();
    } finally {
      okButton.disabled = false;
    }
  }

  let asked = null;
  function ask(question) {
    asked = question;
    $('ask-title').textContent = question.title;
    $('ask-text').textContent = question.text || '';
    $('ask-error').textContent = '';
    $('ask-ok').textContent = question.ok;
    const field = $('ask-name');
    field.hidden = question.name === undefined;
    field.value = question.name || '';
    openSheet('ask');
    if (field.hidden) {
      $('ask-ok').focus();
      return;
    }
    field.focus();
    // The name without its extension is what a rename usually changes.
    const dot = field.value.lastIndexOf('.');
    field.setSelectionRange(0, dot > 0 ? dot : field.value.length);
  }

  $('ask').addEventListener('submit', (event) => {
    event.preventDefault();
    const question = asked;
    const field = $('ask-name');
    const name = field.hidden ? '' : field.value.trim();
    submitSheet($('ask-ok'), $('ask-error'), async () => (field.hidden ? '' : nameProblem(name)) || question.submit(name));
  });
  $('ask-cancel').addEventListener('click', closeSheet);

  // The folder picker lists the current space through the same listing as the page.
  const picker = { request: null, path: '/', folder: null, chosen: null, ticket: 0 };

  function pickFolder(request) {
    picker.request = request;
    $('picker-title').textContent = request.title;
    $('picker-ok').textContent = request.ok;
    openSheet('picker');
    showPickerFolder(view.path);
  }

  async function showPickerFolder(path) {
    const ticket = ++picker.ticket;
    picker.path = path;
    picker.folder = null;
    picker.chosen = null;
    $('picker-error').textContent = '';
    $('picker-ok').disabled = true;
    renderPickerCrumbs();
    const list = $('picker-list');
    list.textContent = '';
    try {
      const { folder, items } = await listing(view.space, path, () => ticket === picker.ticket);
      if (ticket !== picker.ticket)
        return;
      picker.folder = folder;
      const folders = items.filter((item) => item && item.is_dir && !item.access_restriction);
      for (const item of folders) {
        const entry = document.createElement('li');
        entry.appendChild(icon(true));
        entry.appendChild(document.createTextNode(nameOf(item.path)));
        entry.title = item.path;
        entry.addEventListener('click', () => {
          for (const other of list.children)
            other.classList.toggle('selected', other === entry);
          picker.chosen = item;
        });
        entry.addEventListener('dblclick', () => showPickerFolder(item.path));
        list.appendChild(entry);
      }
      if (!folders.length) {
        const none = document.createElement('li');
        none.className = 'none';
        none.textContent = t('No folders here.');
        list.appendChild(none);
      }
      $('picker-ok').disabled = false;
    } catch (error) {
      if (ticket === picker.ticket)
        $('picker-error').textContent = failureText(error);
    }
  }

  function renderPickerCrumbs() {
    const nav = $('picker-crumbs');
    nav.textContent = '';
    const steps = window.NimbraPage.pathSteps(spaceName(view.space), picker.path);
    steps.forEach((step, i) => {
      const last = i === steps.length - 1;
      const node = document.createElement(last ? 'span' : 'a');
      node.textContent = step.text;
      if (!last)
        node.addEventListener('click', () => showPickerFolder(step.path));
      window.NimbraPage.appendCrumb(nav, node);
    });
  }

  $('picker').addEventListener('submit', (event) => {
    event.preventDefault();
    const target = picker.chosen || picker.folder;
    if (!target)
      return;
    submitSheet($('picker-ok'), $('picker-error'), () => picker.request.submit(target));
  });
  $('picker-cancel').addEventListener('click', closeSheet);

  return { operations, icon, showMenu: showContextMenu, isOpen: () => sheet !== null, close: closeSheet };
};
