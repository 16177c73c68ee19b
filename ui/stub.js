// The stub page's script: the version, the answer of dev_build, and the host's folder chooser
// behind a button that has the focus.
import { invoke, getVersion, openDialog } from './lib/index.js';

const pick = document.getElementById('pick');
pick.addEventListener('click', async () => {
  let chosen;
  try { chosen = await openDialog({ directory: true, title: 'Выберите папку' }); } catch (e) { chosen = `error: ${e}`; }
  document.getElementById('picked').textContent = JSON.stringify(chosen);
});
pick.focus();

document.getElementById('version').textContent = await getVersion();
try {
  document.getElementById('dev-build').textContent = String(await invoke('dev_build'));
} catch (e) {
  document.getElementById('dev-build').textContent = String(e);
}
document.body.dataset.ready = '1';
