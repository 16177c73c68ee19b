// Escape closes the newest open menu or dialog among those that register here, before any other
// handler of the key sees it (the settings panel under a colour menu stays open). A question
// of the confirm card above them answers the key itself.
const open = []; // close functions, the newest last

// Registers `close` until the returned function is called (which the close itself should do).
// A close that answers false had nothing left on the page: the key goes on to the one before.
export function closeOnEscape(close) {
  open.push(close);
  return () => {
    const i = open.lastIndexOf(close);
    if (i >= 0) open.splice(i, 1);
  };
}

// The one open element of a kind (a menu, a window): showing another closes it first; Escape
// and close() remove it, then `onClose` runs.
export function openOne(onClose = null) {
  let node = null;
  let off = null;
  function close() {
    if (!node) return false;
    const n = node;
    const shown = n.isConnected;
    node = null;
    off();
    n.remove();
    onClose?.(n);
    return shown;
  }
  return {
    get node() { return node; },
    show(el) {
      close();
      node = el;
      off = closeOnEscape(close);
      return el;
    },
    close,
  };
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !open.length) return;
  const confirm = document.getElementById('twConfirmModal');
  if (confirm && !confirm.hidden) return;
  while (open.length) {
    if (open.pop()() === false) continue;
    e.preventDefault();
    e.stopImmediatePropagation();
    return;
  }
}, true);
