// The card checkout's frame. It runs on an origin of its own, so the card
// provider's script never shares a frame with the page (and its native bridge).
// The page sends the publishable key and the client secret; this frame loads
// the provider's script, mounts the checkout and reports back to the page.
(function () {
  "use strict";
  var CHANNEL = "orvane-checkout";
  var sdkUrl = document.currentScript.getAttribute("data-sdk");
  var parentOrigin = new URLSearchParams(location.search).get("parent");
  var loading = null;
  var clients = new Map();
  var checkout = null;

  function report(kind, reason) {
    if (!parentOrigin) return;
    window.parent.postMessage({ channel: CHANNEL, kind: kind, reason: reason }, parentOrigin);
  }

  // One load at a time; a failed load forgets itself and its script element,
  // so the next attempt loads afresh.
  function loadSdk() {
    if (typeof window.Stripe === "function") return Promise.resolve(window.Stripe);
    if (loading) return loading;
    loading = new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.async = true;
      script.src = sdkUrl;
      var fail = function (text) {
        loading = null;
        script.remove();
        reject(new Error(text));
      };
      script.addEventListener("load", function () {
        if (typeof window.Stripe === "function") resolve(window.Stripe);
        else fail("Stripe.js yüklenmedi");
      });
      script.addEventListener("error", function () {
        fail("Stripe.js yüklenemedi");
      });
      document.head.appendChild(script);
    });
    return loading;
  }

  function clientFor(key) {
    return loadSdk().then(function (Stripe) {
      if (!clients.has(key)) clients.set(key, Stripe(key));
      return clients.get(key);
    });
  }

  function start(key, secret) {
    clientFor(key)
      .then(function (client) {
        return client.createEmbeddedCheckoutPage({
          fetchClientSecret: function () {
            return Promise.resolve(secret);
          },
          onComplete: function () {
            report("complete");
          },
        });
      })
      .then(function (made) {
        checkout = made;
        checkout.mount(document.getElementById("checkout"));
        report("ready");
      })
      .catch(function (e) {
        report("failed", String((e && e.message) || e));
      });
  }

  window.addEventListener("message", function (ev) {
    if (ev.source !== window.parent || ev.origin !== parentOrigin) return;
    var m = ev.data;
    if (!m || m.channel !== CHANNEL) return;
    if (m.kind === "start" && typeof m.publishableKey === "string" && typeof m.clientSecret === "string")
      start(m.publishableKey, m.clientSecret);
    else if (m.kind === "destroy" && checkout) {
      checkout.destroy();
      checkout = null;
    }
  });
  report("hello");
})();
