// Runs first in every page, before anything reads the address: the run's token comes in the
// address's fragment (#token=…, never sent to a server); it moves into the page's session
// storage, where a reload finds it again, and leaves the address at once.
(function () {
  var m = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(location.hash);
  if (!m) return;
  try {
    sessionStorage.setItem('tw_token', m[1]);
  } catch (e) {
    // No session storage: the page library keeps the token for this load only.
  }
  window.__TW_TOKEN__ = m[1];
  history.replaceState(history.state, '', location.pathname + location.search);
})();
