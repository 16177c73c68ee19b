// What the link tab's page tests share: the tools stand-in over a release folder of the test's
// own, and the downloader laid out in a home without fetching it.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { programPath, startStandin } from './harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const tools = join(repo, 'standins', 'tools');

// Runs a line of python with the tools stand-in's make_release module imported.
export function makeRelease(line) {
  execFileSync('python3', ['-c', `import sys; sys.path.insert(0, ${JSON.stringify(tools)}); import make_release; ${line}`]);
}

// The tools stand-in serving rel; { proc, url }.
export function startTools(tmp, rel, args = []) {
  return startStandin('tools', ['--release', rel, ...args], join(tmp, 'tools.port'), 10000);
}

// The downloader in place (the release's launcher over Debian's yt-dlp), the helper engine with
// its mux engine, and the save folder; the day's downloader check is done.
export function layDownloader(home, save) {
  const root = join(home.XDG_DATA_HOME, 'Tarnwick', 'Corvel');
  makeRelease(`make_release.install_launcher(${JSON.stringify(join(root, 'linkdl'))})`);
  execFileSync('bash', [join(repo, 'standins', 'cfhelper', 'install.sh'), root, join(dirname(programPath()), 'standins', 'cfhelper', 'cfhelper')], { stdio: 'ignore' });
  const app = join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(app, { recursive: true });
  writeFileSync(join(app, 'linkdl.json'), JSON.stringify({ dir: save, upd: Math.floor(Date.now() / 1000), items: [] }));
}
