'use strict';
// Sign-in page. Inside the desktop client the page talks to it through
// window.jsToNative(name, argumentText); in a plain browser it signs in and
// moves on to the file browser by itself.
(function () {
  const TEXTS_ZH = {
    'Sign in': '登录', 'User name': '用户名', 'Password': '密码', 'Verification code': '验证码',
    'Enter the code from your authenticator.': '请输入身份验证器中的验证码。',
    'Sign in automatically': '自动登录', 'Server settings': '服务器设置', 'Version': '版本',
    'Please enter the user name and the password.': '请输入用户名和密码。',
    'Please enter the verification code.': '请输入验证码。',
    'Signing in…': '正在登录…', 'The server cannot be reached.': '无法连接服务器。',
  };
  const zh = /(?:^|;\s*)language=zh/.test(document.cookie);
  const t = (text) => (zh && TEXTS_ZH[text]) || text;

  const $ = (id) => document.getElementById(id);
  const form = $('login-form');
  const nameField = $('name');
  const passField = $('pass');
  const otpField = $('otp');
  const autoBox = $('auto');
  const submitButton = $('submit');
  const errorLine = $('error');

  // Everything the service offers lives under the prefix the page was served from.
  const marker = '/view/login_client/';
  const base = location.pathname.includes(marker) ? location.pathname.slice(0, location.pathname.indexOf(marker)) : '';

  const { hasClient, toClient, cookie } = window.NimbraPage;

  function showError(message) {
    errorLine.textContent = message || '';
    errorLine.hidden = !message;
  }

  function formBody(fields) {
    return Object.keys(fields).map((k) => k + '=' + encodeURIComponent(fields[k])).join('&');
  }

  // Answers the JSON of the reply, error objects included; throws only when
  // no usable answer came back.
  async function post(path, fields) {
    const reply = await fetch(base + path, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: formBody(fields),
    });
    return reply.json();
  }

  let challenge = '';   // second-factor id while the code is due
  let busy = false;

  function needCode(id) {
    challenge = id;
    $('otp-row').hidden = false;
    otpField.value = '';
    otpField.focus();
  }

  function finish(answer) {
    const session = answer['X-NIMBRA-SESS-ID'];
    const token = cookie('S');
    if (!hasClient()) {
      document.cookie = 'X-NIMBRA-SESS-ID=' + encodeURIComponent(session) + '; path=/';
      location.href = base + '/';
      return;
    }
    toClient('SaveLoginInfo', {
      name: nameField.value, pass: passField.value, auto_login: autoBox.checked,
      authen_type: challenge ? 'otp' : 'password',
    });
    toClient('LoginOk', { session: session, s: token });
  }

  async function signIn() {
    if (busy)
      return;
    const name = nameField.value.trim();
    if (!name || !passField.value) {
      showError(t('Please enter the user name and the password.'));
      return;
    }
    if (challenge && !otpField.value.trim()) {
      showError(t('Please enter the verification code.'));
      return;
    }
    busy = true;
    submitButton.disabled = true;
    submitButton.textContent = t('Signing in…');
    showError('');
    try {
      const answer = challenge
        ? await post('/v2/tfa/otp', { otp: otpField.value.trim(), sid: challenge })
        : await post('/v2/user/login', { user_slug: name, password: passField.value });
      if (answer.type === 'error') {
        // An expired challenge starts over with the password.
        if (challenge && answer.code === 'Invalid session') {
          challenge = '';
          $('otp-row').hidden = true;
        }
        showError(answer.message || answer.code || t('The server cannot be reached.'));
      } else if (answer['X-NIMBRA-TFA-ID'] && !answer['X-NIMBRA-SESS-ID']) {
        needCode(answer['X-NIMBRA-TFA-ID']);
      } else if (answer['X-NIMBRA-SESS-ID']) {
        finish(answer);
      } else {
        showError(t('The server cannot be reached.'));
      }
    } catch (e) {
      showError(t('The server cannot be reached.'));
    } finally {
      busy = false;
      submitButton.disabled = false;
      submitButton.textContent = t('Sign in');
    }
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    signIn();
  });
  // A changed name or password makes a pending code meaningless.
  for (const field of [nameField, passField]) {
    field.addEventListener('input', () => {
      challenge = '';
      $('otp-row').hidden = true;
    });
  }

  for (const node of document.querySelectorAll('[data-text]'))
    node.textContent = t(node.getAttribute('data-text'));
  document.title = t('Sign in');
  document.documentElement.lang = zh ? 'zh' : 'en';

  if (hasClient()) {
    const settings = $('settings');
    settings.hidden = false;
    autoBox.parentElement.hidden = false;   // only the client can sign in again by itself
    settings.addEventListener('click', (event) => {
      event.preventDefault();
      toClient('ShowLoginSettingWnd');
    });
    const version = toClient('GetVersion');
    if (version && typeof version.version === 'string' && version.version.trim())
      $('version').textContent = t('Version') + ' ' + version.version.trim();
    const last = toClient('ReadLastLoginInfo', {}) || {};
    if (typeof last.name === 'string')
      nameField.value = last.name;
    if (typeof last.pass === 'string')
      passField.value = last.pass;
    autoBox.checked = last.auto_login === true;
    if (last.auto_login === true && nameField.value && passField.value)
      signIn();
    else if (nameField.value)
      passField.focus();
  }
})();
