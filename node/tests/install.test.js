'use strict';
// The package installs with npm offline (from its folder and from the
// tarball npm pack makes), and cmake --install puts it where Node finds a
// global module, finding the program installed beside it.
const test = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { program } = require('./helpers');

const PACKAGE = path.resolve(__dirname, '..');
const npm = childProcess.spawnSync('npm', ['--version'], { encoding: 'utf8' }).status === 0;
const check = "const libcall = require('libcall'); libcall.session({ program: JSON.parse(process.argv[1]) })" +
  '.then(async (s) => { console.log(JSON.stringify(await s.layout("short"))); await s.close(); })';

function run(command, args, options = {}) {
  const done = childProcess.spawnSync(command, args, { encoding: 'utf8', timeout: 120000, ...options });
  assert.equal(done.status, 0, `${command} ${args.join(' ')}: ${done.stderr}`);
  return done.stdout;
}

function scratch(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'libcall-install-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

test('npm installs it offline, from its folder and from its tarball', { skip: !npm && 'no npm' }, (t) => {
  const folder = scratch(t);
  const offline = ['--offline', '--no-audit', '--no-fund', '--ignore-scripts', '--cache', path.join(folder, 'cache')];
  run('npm', ['pack', PACKAGE, '--pack-destination', folder, ...offline], { cwd: folder });
  const tarball = path.join(folder, 'libcall-0.1.0.tgz');
  const listed = run('tar', ['-tzf', tarball]).split('\n');
  for (const file of ['package/lib/index.js', 'package/index.mjs', 'package/index.d.ts', 'package/README.md']) {
    assert.ok(listed.includes(file), `${file} in the tarball`);
  }
  assert.ok(!listed.some((f) => f.startsWith('package/tests/')), 'no tests in the tarball');
  for (const source of [PACKAGE, tarball]) {
    const project = fs.mkdtempSync(path.join(folder, 'project-'));
    fs.writeFileSync(path.join(project, 'package.json'), '{"name": "user", "version": "1.0.0"}');
    run('npm', ['install', source, ...offline], { cwd: project });
    assert.equal(run(process.execPath, ['-e', check, JSON.stringify(program)], { cwd: project }).trim(),
      '{"size":2,"align":2}');
    const esm = "import { session } from 'libcall'; console.log(typeof session);";
    assert.equal(run(process.execPath, ['--input-type=module', '-e', esm], { cwd: project }).trim(), 'function');
  }
});

test('cmake --install puts it where Node finds a global module', (t) => {
  const build = path.dirname(fs.realpathSync(program[program.length - 1]));
  const cmake = childProcess.spawnSync('cmake', ['--version']).status === 0;
  if (!cmake || !fs.existsSync(path.join(build, 'cmake_install.cmake'))) {
    t.skip('no CMake build folder to install from');
    return;
  }
  const prefix = scratch(t);
  run('cmake', ['--install', build, '--prefix', prefix]);
  const installed = path.join(prefix, 'share', 'nodejs', 'libcall');
  assert.deepStrictEqual(JSON.parse(fs.readFileSync(path.join(installed, 'lib', 'installed.json'), 'utf8')),
    { program: path.join(prefix, 'bin', 'libcall') });
  assert.equal(fs.readlinkSync(path.join(prefix, 'lib', 'node', 'libcall')), '../../share/nodejs/libcall');
  // Node's global folders are found as NODE_PATH's are: through both.
  const environment = { ...process.env, PATH: prefix };
  delete environment.LIBCALL;
  for (const folder of [path.join(prefix, 'share', 'nodejs'), path.join(prefix, 'lib', 'node')]) {
    const found = run(process.execPath, ['-e', "console.log(require('libcall').findProgram()[0])"], {
      cwd: prefix, env: { ...environment, NODE_PATH: folder },
    });
    assert.equal(found.trim(), path.join(prefix, 'bin', 'libcall'));
  }
});
