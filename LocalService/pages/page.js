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

  return { hasClient, toClient, cookie };
})();
