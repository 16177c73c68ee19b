// Runs first in every page, before anything reads the address: the run's token comes in the
// address's fragment (#token=…, never sent to a server); it moves into the page's session
// storage, where a reload finds it again, and leaves the address at once.
(function () {
  function fragmentToken() {
    var m = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/.exec(location.hash);
    return m ? m[1] : null;
  }
  // Keeps the token in session storage; false when there is none to keep it in.
  function keep(token) {
    try {
      sessionStorage.setItem('tw_token', token);
      return true;
    } catch (e) {
      return false;
    }
  }
  function leaveAddress() {
    history.replaceState(history.state, '', location.pathname + location.search);
  }

  var token = fragmentToken();
  if (token) {
    // Without session storage the page library keeps the token for this load only.
    keep(token);
    window.__TW_TOKEN__ = token;
    leaveAddress();
  }

  // The program serves its page at the same origin run after run, so the address of a new run
  // pasted into a tab that still shows an old one changes only the fragment, and the page would
  // go on with the old run's token. A new token loads the page afresh on the new run.
  window.addEventListener('hashchange', function () {
    var next = fragmentToken();
    if (!next || next === window.__TW_TOKEN__) {
      if (next) leaveAddress();
      return;
    }
    // Without session storage the token stays in the address for the load to find.
    if (keep(next)) leaveAddress();
    location.reload();
  });
})();
