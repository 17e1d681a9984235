// Stand-in page of the shell's tests: reports what it sees through the program's log command.
const root = document.getElementById('root');
const title = document.createElement('h1');
title.textContent = 'Orvane';
const logo = document.createElement('img');
logo.className = 'logo';
logo.src = '/logo-t3st0svg.svg';
root.append(title, logo);

const bridge = window.__ORVANE_SHELL__;
if (window.top !== window) {
  window.parent.postMessage({ inFrame: true, bridge: !!bridge }, '*');
}
if (bridge) {
  const log = (message) => bridge.invoke('log_client_line', { level: 'info', message }).catch(() => {});
  bridge.listen('app:startup', (payload) => log('startup ' + JSON.stringify(payload)));
  bridge.window.onFocusChanged((focused) => log('focus ' + focused));
  bridge.invoke('app_config').then(
    (value) => log('config ' + JSON.stringify(value)),
    (error) => log('config failed ' + error),
  );
}
