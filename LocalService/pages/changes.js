'use strict';
// How the browser page keeps its list current: the service's change feed,
// and the folder shown kept across the client's reload of the page.
window.NimbraChanges = function (page) {
  const { rest, isTrue, textOf, itemPath, parentOf, cookie, view, refreshList, fromHash } = page;

  // Whether a change at path shows in the list: the folder itself or one of its children.
  function shows(space, path) {
    if (space !== view.space || typeof path !== 'string')
      return false;
    const key = (p) => itemPath(p).toLowerCase();
    return key(path) === key(view.path) || key(parentOf(path)) === key(view.path);
  }

  // The service's change feed, followed from the space's root with one cursor
  // per space: changes made anywhere (a sync folder, another device, an upload
  // or an edit in the client) refresh the folder shown when they touch it.
  const FeedIntervalMs = 3000, FeedPagesPerRound = 20;
  const cursors = {};
  async function followChanges() {
    const space = view.space;
    try {
      if (!document.hidden)
        await readChanges(space);
    } catch (error) {
      // The next round asks again.
    }
    setTimeout(followChanges, FeedIntervalMs);
  }

  async function readChanges(space) {
    const first = cursors[space] === undefined;   // the first round only finds the present position
    let cursor = cursors[space] || '';
    let touched = false;
    for (let page = 0; page < FeedPagesPerRound; ++page) {
      const answer = await rest('POST', '/v2/delta/databox/',
                                { cursor, path_type: space, from: '', neid: '', prefix_neid: '' });
      touched = touched || (!first && isTrue(answer.reset));
      for (const entry of answer.entries || []) {
        if (!first && Array.isArray(entry) && shows(space, entry[0]))
          touched = true;
      }
      cursor = textOf(answer.cursor);
      if (!isTrue(answer.has_more))
        break;
    }
    cursors[space] = cursor;
    if (touched && space === view.space)
      refreshList();
  }

  // The client's reload opens the page's start address afresh: the folder
  // shown goes across in this tab's storage, for the same session only.
  const ReloadPlaceKey = 'nimbra.reloadPlace', ReloadPlaceMs = 60000;
  function rememberPlace() {
    try {
      sessionStorage.setItem(ReloadPlaceKey, JSON.stringify({ hash: location.hash, token: cookie('S'), at: Date.now() }));
    } catch (e) {
      // Without storage the reload starts at the default space.
    }
  }

  function placeAfterReload() {
    let saved = null;
    try {
      saved = JSON.parse(sessionStorage.getItem(ReloadPlaceKey) || 'null');
      sessionStorage.removeItem(ReloadPlaceKey);
    } catch (e) {
      return null;
    }
    if (!saved || typeof saved.hash !== 'string' || saved.token !== cookie('S') || !(Date.now() - saved.at < ReloadPlaceMs))
      return null;
    history.replaceState(null, '', saved.hash);
    return fromHash();
  }

  return { follow: followChanges, shows, rememberPlace, placeAfterReload };
};
