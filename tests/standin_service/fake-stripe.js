// A stand-in for the card provider's browser script, with only the calls the
// checkout frame makes. Its "pay" button finishes the checkout.
window.Stripe = function (publishableKey) {
  return {
    createEmbeddedCheckoutPage: async function (opts) {
      var secret = await opts.fetchClientSecret();
      var el = null;
      return {
        mount: function (into) {
          el = document.createElement("button");
          el.id = "fake-pay";
          el.textContent = "pay " + secret + " with " + publishableKey;
          el.addEventListener("click", function () {
            opts.onComplete();
          });
          into.appendChild(el);
        },
        unmount: function () {
          if (el) el.remove();
        },
        destroy: function () {
          if (el) el.remove();
          el = null;
        },
      };
    },
  };
};
