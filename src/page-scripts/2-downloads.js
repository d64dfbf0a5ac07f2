  // Section 2: download links and PDF printing. The page fetches the file with its own
  // credentials and hands the bytes to the native save or print command as Base64.
  try {
    var TOAST_STYLE =
      'position:fixed;bottom:24px;left:50%;transform:translateX(-50%);background:#1a1c20;' +
      'padding:10px 20px;border-radius:8px;border:1px solid #252729;font-size:13px;' +
      'z-index:999999;opacity:0;transition:opacity 0.3s;pointer-events:none;';

    var showToast = function (message, isError) {
      if (!document.body) return;
      var toast = document.createElement('div');
      toast.style.cssText = TOAST_STYLE + 'color:' + (isError ? '#c45c5c' : '#e8e6e1') + ';';
      toast.textContent = message;
      document.body.appendChild(toast);
      requestAnimationFrame(function () {
        toast.style.opacity = '1';
      });
      setTimeout(function () {
        toast.style.opacity = '0';
        setTimeout(function () {
          toast.remove();
        }, 300);
      }, 3000);
    };

    // The first filename parameter wins, plain or extended (RFC 5987) form alike.
    var filenameFromHeaders = function (headers) {
      var disposition = headers.get('Content-Disposition') || '';
      var match = /filename[*]?=(?:UTF-8''|"?)([^";]+)"?/i.exec(disposition);
      if (!match) return '';
      var name = match[1].trim();
      // A name with a literal "%" ("100% sure.pdf") is no escape sequence: kept as it stands.
      try {
        return decodeURIComponent(name);
      } catch (e) {
        return name;
      }
    };

    // Last path segment as written (still percent-encoded); "download" when there is none.
    var filenameFromUrl = function (url) {
      try {
        var segments = new URL(url, location.origin).pathname.split('/');
        return segments[segments.length - 1] || 'download';
      } catch (e) {
        return 'download';
      }
    };

    // In pieces: one call of String.fromCharCode with the whole file would overflow the stack.
    var arrayBufferToBase64 = function (buffer) {
      var bytes = new Uint8Array(buffer);
      var pieces = [];
      for (var i = 0; i < bytes.length; i += 8192) {
        pieces.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 8192)));
      }
      return btoa(pieces.join(''));
    };

    var failureText = function (error) {
      var message = (error && error.message) || error || '';
      return String(message);
    };

    // Fetches the file and calls `command` with it; resolves with the command's answer.
    var sendFile = function (command, url, fallbackName, log) {
      return fetch(url, { credentials: 'same-origin' })
        .then(function (response) {
          if (log) console.log('[Download] Response:', response.status);
          if (!response.ok) throw new Error('HTTP ' + response.status);
          var name = filenameFromHeaders(response.headers) || fallbackName;
          return response.arrayBuffer().then(function (buffer) {
            if (log) console.log('[Download] Got', buffer.byteLength, 'bytes as', name);
            var invoke = getInvoke();
            if (!invoke) throw new Error('Zorvane not available');
            return invoke(command, { filename: name, dataB64: arrayBufferToBase64(buffer) });
          });
        });
    };

    // Relative addresses count from the root of the origin, not from the page's own path.
    var resolveAgainstOrigin = function (url) {
      return new URL(url, location.origin).href;
    };

    window.__zorvaneDownload = function (url, hintedName) {
      if (!url || url === '#') return;
      var resolved = resolveAgainstOrigin(url);
      var fallbackName = hintedName || filenameFromUrl(resolved);
      showToast('Downloading...');
      console.log('[Download] Starting:', resolved);
      sendFile('save_to_downloads', resolved, fallbackName, true)
        .then(function (savedName) {
          console.log('[Download] Saved:', savedName);
          showToast('Saved to Downloads/' + savedName);
        })
        .catch(function (error) {
          var message = failureText(error);
          if (message.indexOf('cancelled') !== -1) {
            console.log('[Download] User cancelled save dialog');
            return;
          }
          console.error('[Download] Failed:', error);
          showToast('Download failed: ' + message, true);
        });
    };

    window.__zorvanePrint = function (url, hintedName) {
      if (!url || url === '#') return;
      var resolved = resolveAgainstOrigin(url);
      var fallbackName = hintedName || filenameFromUrl(resolved);
      showToast('Opening print\u2026');
      sendFile('print_pdf', resolved, fallbackName, false).catch(function (error) {
        console.error('[Print] Failed:', error);
        showToast('Print failed: ' + failureText(error), true);
      });
    };

    // Takes over every download link once: the web view's own download handling is not used.
    var patchDownloadLinks = function () {
      var links = document.querySelectorAll('a[download], a[href*="/download"]');
      for (var i = 0; i < links.length; i++) {
        var link = links[i];
        if (link.dataset.zorvanePatched) continue;
        var name = link.getAttribute('download') || '';
        link.removeAttribute('download');
        if (name) link.dataset.zorvaneName = name;
        link.dataset.zorvanePatched = '1';
        link.addEventListener('click', function (event) {
          event.preventDefault();
          event.stopPropagation();
          var target = event.currentTarget;
          window.__zorvaneDownload(
            target.getAttribute('href') || '',
            target.dataset.zorvaneName || ''
          );
        });
      }
    };

    patchDownloadLinks();
    new MutationObserver(patchDownloadLinks).observe(document.documentElement, {
      childList: true,
      subtree: true
    });
  } catch (e) {
    // Leave the page as it is; the later sections still run.
  }

