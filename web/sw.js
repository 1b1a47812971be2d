// The service worker: keeps the page for use without a network, and gives
// every response the headers of cross-origin isolation, which the browser
// demands before the core may run its transfer task as a thread. Any static
// web server will do.
'use strict';
const cacheName = 'bandix-@BUILD@';
const files = ['./', 'index.html', 'bandix.css', 'page.js', 'transfer-worker.js', 'microphone.js',
               'bandix.js', 'bandix.wasm', 'bandix.worker.js', 'bandix.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('bandix-') && n !== cacheName)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

function isolated(response) {
  if (!response || response.status === 0 || response.type === 'opaque') return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  headers.set('Cross-Origin-Resource-Policy', 'same-origin');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // The cache first (offline); what is not in it comes from the network.
  event.respondWith(caches.open(cacheName).then((cache) =>
    cache.match(request, { ignoreSearch: true }).then((hit) => hit || fetch(request))
  ).then(isolated));
});
