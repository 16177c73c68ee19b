// The stub page's script: the version, and the answer of dev_build.
import { invoke, getVersion } from './lib/index.js';

document.getElementById('version').textContent = await getVersion();
try {
  document.getElementById('dev-build').textContent = String(await invoke('dev_build'));
} catch (e) {
  document.getElementById('dev-build').textContent = String(e);
}
document.body.dataset.ready = '1';
