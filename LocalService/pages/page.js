'use strict';
// What the service's pages share: the desktop client's bridge and the cookies.
window.NimbraPage = (function () {
  const hasClient = () => typeof window.jsToNative === 'function';

  // Calls the client with its two arguments; answers the parsed result, or
  // undefined (also outside the client).
  function toClient(name, data) {
    if (!hasClient())
      return undefined;
    const answer = window.jsToNative(name, data === undefined ? '' : JSON.stringify(data));
    if (typeof answer !== 'string' || answer === '')
      return undefined;
    try { return JSON.parse(answer); } catch (e) { return undefined; }
  }

  // The last of equal names is the newest: a token set again after a new
  // sign-in comes after one left from an earlier session.
  function cookie(name) {
    let value = '';
    for (const item of document.cookie.split(';')) {
      const eq = item.indexOf('=');
      if (eq > 0 && item.slice(0, eq).trim() === name)
        value = decodeURIComponent(item.slice(eq + 1).trim());
    }
    return value;
  }

  // The steps of a breadcrumb bar: the space's root, then each folder of the path.
  function pathSteps(rootText, path) {
    const parts = path.split('/').filter((p) => p);
    const steps = [{ text: rootText, path: '/' }];
    parts.forEach((part, i) => steps.push({ text: part, path: '/' + parts.slice(0, i + 1).join('/') }));
    return steps;
  }

  // Adds a step to a breadcrumb bar, parted from the one before by "›".
  function appendCrumb(nav, node) {
    if (nav.childNodes.length) {
      const sep = document.createElement('span');
      sep.className = 'sep';
      sep.textContent = '›';
      nav.appendChild(sep);
    }
    nav.appendChild(node);
  }

  return { hasClient, toClient, cookie, pathSteps, appendCrumb };
})();
