// The sign-in form, and the step that sets the operator password on a fresh installation.
import { api, setCsrf } from './api.js';
import { el, clear, field } from './dom.js';
import { t } from './texts.js';

export function showSignIn(container, onSignedIn, notice) {
  // No user is needed with the API token.
  const user = el('input', { name: 'user', autocomplete: 'username' });
  const secret = el('input', { name: 'password', type: 'password', autocomplete: 'current-password', required: true });
  const error = el('p', { class: 'error', role: 'alert', id: 'signin-error' });
  if (notice) error.textContent = notice;
  const button = el('button', { type: 'submit', text: t('signIn') });
  const form = el('form', { class: 'signin', id: 'signin' },
    el('h1', { text: 'Varnel' }), field(t('user'), user), field(t('secret'), secret), error, button);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    button.disabled = true;
    error.textContent = '';
    try {
      const answer = await api('POST', '/api/v1/session', { user: user.value, password: secret.value }, { quiet: true });
      secret.value = '';
      setCsrf(answer.csrf);
      if (answer.mustSetPassword) showSetPassword(container, answer, onSignedIn);
      else onSignedIn(answer);
    } catch (failure) {
      error.textContent = failure.status === 401 ? t('wrongSignIn') : failure.message;
    } finally {
      button.disabled = false;
    }
  });
  clear(container).append(form);
  user.focus();
}

function showSetPassword(container, session, onSignedIn) {
  const user = el('input', { name: 'new-user', autocomplete: 'username', value: 'operator', required: true });
  const first = el('input', { name: 'new-password', type: 'password', autocomplete: 'new-password', required: true });
  const second = el('input', { name: 'repeat-password', type: 'password', autocomplete: 'new-password', required: true });
  const error = el('p', { class: 'error', role: 'alert' });
  const form = el('form', { class: 'signin', id: 'set-password' },
    el('h1', { text: t('setPassword') }), el('p', { text: t('setPasswordHint') }),
    field(t('user'), user), field(t('newPassword'), first), field(t('repeatPassword'), second), error,
    el('div', { class: 'row' }, el('button', { type: 'submit', text: t('save') }),
      el('button', { type: 'button', class: 'link', text: t('skip'), onclick: () => onSignedIn(session) })));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (first.value !== second.value) {
      error.textContent = t('passwordsDiffer');
      return;
    }
    try {
      await api('PUT', '/api/v1/operator-password', { user: user.value, password: first.value });
      onSignedIn({ ...session, mustSetPassword: false });
    } catch (failure) {
      error.textContent = failure.message;
    }
  });
  clear(container).append(form);
  user.focus();
}
