// The page's texts in Spanish and English; the browser's first preferred
// language chooses, English when it is not Spanish.
const TEXTS = {
  en: {
    title: 'TQ Call · guest',
    intro: 'You are invited to a recording. Check your camera and microphone, then join.',
    name: 'Your name',
    camera: 'Camera',
    microphone: 'Microphone',
    noCamera: 'No camera',
    headphones: 'I am wearing headphones (studio sound: no echo cancellation, noise suppression or automatic gain)',
    join: 'Join',
    leave: 'Leave',
    you: 'You',
    level: 'Microphone level',
    'state.start': 'Asking for your camera and microphone…',
    'state.ready': 'Ready to join.',
    'state.bad-link': 'This link is not valid. Ask the studio for a new one.',
    'state.no-permission': 'The browser may not use your camera or microphone. Allow them for this site (the icon beside the address) and reload the page.',
    'state.no-device': 'No microphone was found. Connect one and reload the page.',
    'state.no-camera': 'No camera was found: you join with your voice only.',
    'state.connecting': 'Connecting…',
    'state.waiting-studio': 'The studio is not here yet. Stay on this page: the call starts when it arrives.',
    'state.waiting-call': 'The studio is here. Connecting the call…',
    'state.in-call': 'You are in the call.',
    'state.reconnecting': 'The connection was lost. Coming back…',
    'state.no-route': 'The call cannot reach you: your browser found no way to the studio (its relay server refused this page or cannot be reached). Trying again… If this stays, tell the studio.',
    'state.full': 'This room is full (four guests). Ask the studio.',
    'state.busy': 'The service is busy. Try again in a few minutes.',
    'state.replaced': 'This call was opened in another tab or window.',
    'state.removed': 'The studio ended your participation. Thank you!',
    'state.storage': 'Your browser would not store the recording. Free some disk space and keep this page open.',
    recording: 'Recording',
    upload: 'Sending your recording to the studio',
    uploadDone: 'Your recording has reached the studio.',
    uploadLeft: '{done} of {total} MB',
    leaveWarning: 'Part of your recording has not reached the studio yet.',
  },
  es: {
    title: 'TQ Call · invitado',
    intro: 'Te han invitado a una grabación. Comprueba tu cámara y tu micrófono y entra.',
    name: 'Tu nombre',
    camera: 'Cámara',
    microphone: 'Micrófono',
    noCamera: 'Sin cámara',
    headphones: 'Llevo auriculares (sonido de estudio: sin cancelación de eco, supresión de ruido ni ganancia automática)',
    join: 'Entrar',
    leave: 'Salir',
    you: 'Tú',
    level: 'Nivel del micrófono',
    'state.start': 'Pidiendo tu cámara y tu micrófono…',
    'state.ready': 'Todo listo para entrar.',
    'state.bad-link': 'Este enlace no es válido. Pide uno nuevo al estudio.',
    'state.no-permission': 'El navegador no puede usar tu cámara o tu micrófono. Permítelos para este sitio (el icono junto a la dirección) y recarga la página.',
    'state.no-device': 'No se ha encontrado ningún micrófono. Conecta uno y recarga la página.',
    'state.no-camera': 'No se ha encontrado ninguna cámara: entras solo con tu voz.',
    'state.connecting': 'Conectando…',
    'state.waiting-studio': 'El estudio aún no ha llegado. Quédate en esta página: la llamada empieza cuando llegue.',
    'state.waiting-call': 'El estudio está aquí. Conectando la llamada…',
    'state.in-call': 'Estás en la llamada.',
    'state.reconnecting': 'Se ha perdido la conexión. Volviendo…',
    'state.no-route': 'La llamada no te alcanza: el navegador no encuentra camino hasta el estudio (su servidor de retransmisión rechaza esta página o no responde). Reintentando… Si sigue así, avisa al estudio.',
    'state.full': 'Esta sala está llena (cuatro invitados). Consulta al estudio.',
    'state.busy': 'El servicio está ocupado. Inténtalo de nuevo en unos minutos.',
    'state.replaced': 'Esta llamada se ha abierto en otra pestaña o ventana.',
    'state.removed': 'El estudio ha terminado tu participación. ¡Gracias!',
    'state.storage': 'El navegador no ha podido guardar la grabación. Libera espacio en el disco y mantén esta página abierta.',
    recording: 'Grabando',
    upload: 'Enviando tu grabación al estudio',
    uploadDone: 'Tu grabación ha llegado al estudio.',
    uploadLeft: '{done} de {total} MB',
    leaveWarning: 'Parte de tu grabación aún no ha llegado al estudio.',
  },
};

const first = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
export const lang = first.toLowerCase().startsWith('es') ? 'es' : 'en';

export function t(key, vars) {
  let s = TEXTS[lang][key] ?? TEXTS.en[key] ?? key;
  for (const [k, v] of Object.entries(vars || {})) s = s.replace(`{${k}}`, v);
  return s;
}

// Fills every element with data-text="key" (its text) or data-label="key"
// (its aria-label and placeholder).
export function translate(root) {
  document.documentElement.lang = lang;
  document.title = t('title');
  for (const el of root.querySelectorAll('[data-text]')) el.textContent = t(el.dataset.text);
  for (const el of root.querySelectorAll('[data-label]')) {
    el.setAttribute('aria-label', t(el.dataset.label));
    if ('placeholder' in el) el.placeholder = t(el.dataset.label);
  }
}
