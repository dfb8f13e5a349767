(function () {
  'use strict';

  var BYTES_PER_GB = 1073741824;
  var STATUS_LABELS = { active: '启用', disabled: '禁用', expired: '已过期' };

  var shares = [];
  var creating = false;
  var editing = null; // the share open in the edit dialog
  var mintBaseURL = stripSlash(window.location.origin);

  function $(id) { return document.getElementById(id); }

  function stripSlash(s) {
    return s.charAt(s.length - 1) === '/' ? s.slice(0, -1) : s;
  }

  function escapeHTML(v) {
    return String(v == null ? '' : v)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  function toGB(bytes) {
    return (Number(bytes || 0) / BYTES_PER_GB).toFixed(3);
  }

  function gbToBytes(gb) {
    return Math.floor(gb * BYTES_PER_GB + 0.5);
  }

  function sharePath(key, rest) {
    return '/qrcode/shares/' + encodeURIComponent(key) + (rest || '');
  }

  // Refusals come back as plain text; JSON with an "error" member is honoured as well.
  function api(method, path, body) {
    var opts = { method: method, headers: { 'Content-Type': 'application/json' } };
    if (body !== undefined) opts.body = JSON.stringify(body);
    return fetch(path, opts).then(function (resp) {
      return resp.text().then(function (text) {
        var data = null;
        var isJSON = false;
        if (text !== '') {
          try { data = JSON.parse(text); isJSON = true; } catch (e) { /* not JSON */ }
        }
        if (!resp.ok) {
          var msg = '';
          if (!isJSON) msg = text;
          if (!msg && data && typeof data === 'object' && data.error) msg = String(data.error);
          if (!msg) msg = text;
          if (!msg.trim()) msg = resp.statusText;
          throw new Error(String(msg).trim());
        }
        return data;
      });
    });
  }

  function showMessage(text, isError) {
    var el = $('msg');
    el.textContent = text;
    el.className = 'msg ' + (isError ? 'msg-error' : 'msg-ok');
    el.hidden = false;
  }

  function newUUID() {
    var c = window.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    var b = new Array(16);
    if (c && typeof c.getRandomValues === 'function') {
      var u = new Uint8Array(16);
      c.getRandomValues(u);
      for (var i = 0; i < 16; i++) b[i] = u[i];
    } else {
      for (var j = 0; j < 16; j++) b[j] = Math.floor(Math.random() * 256);
    }
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var h = b.map(function (x) { return (x + 0x100).toString(16).slice(1); }).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }

  // ---- share list ----

  function loadShares() {
    return api('GET', '/qrcode/shares').then(function (list) {
      shares = Array.isArray(list) ? list : [];
      renderShares();
    }).catch(function (err) {
      showMessage('加载列表失败: ' + err.message, true);
    });
  }

  function renderShares() {
    var body = $('share-body');
    if (shares.length === 0) {
      body.innerHTML = '<tr><td class="empty" colspan="11">暂无记录</td></tr>';
      return;
    }
    body.innerHTML = shares.map(function (s, i) {
      var expire = s.expire_at ? String(s.expire_at).slice(0, 10) : '永久';
      var status = STATUS_LABELS[s.status] || s.status;
      return '<tr>' +
        '<td>' + escapeHTML(s.id) + '</td>' +
        '<td>' + escapeHTML(s.key) + '</td>' +
        '<td>' + escapeHTML(s.token_key || '') + '</td>' +
        '<td>' + escapeHTML(s.owner || '-') + '</td>' +
        '<td>' + toGB(s.used_traffic) + '</td>' +
        '<td>' + toGB(s.total_traffic) + '</td>' +
        '<td>' + escapeHTML(expire) + '</td>' +
        '<td>' + escapeHTML(status) + '</td>' +
        '<td class="wrap">' + escapeHTML(s.remark || '') + '</td>' +
        '<td><button type="button" class="link" data-act="qr" data-i="' + i + '">二维码</button></td>' +
        '<td>' +
          '<button type="button" class="link" data-act="tokens" data-i="' + i + '">Token</button>' +
          '<button type="button" class="link" data-act="edit" data-i="' + i + '">编辑</button>' +
          '<button type="button" class="link link-danger" data-act="delete" data-i="' + i + '">删除</button>' +
        '</td>' +
        '</tr>';
    }).join('');
  }

  function onTableClick(ev) {
    var btn = ev.target.closest('button[data-act]');
    if (!btn) return;
    var s = shares[Number(btn.getAttribute('data-i'))];
    if (!s) return;
    switch (btn.getAttribute('data-act')) {
      case 'qr': openQR(s); break;
      case 'tokens': openTokens(s); break;
      case 'edit': openEdit(s); break;
      case 'delete': deleteShare(s); break;
    }
  }

  // ---- create / edit ----

  function updateHint() {
    var v = $('f-total').value;
    $('f-total-hint').textContent = v === '' ? '' : '-> 已换算为 ' + gbToBytes(Number(v)) + ' 字节';
  }

  function openCreate() {
    creating = true;
    editing = null;
    $('share-title').textContent = '创建二维码分享';
    $('share-form').dataset.key = newUUID();
    $('f-total').value = '';
    $('f-expire').value = '';
    $('f-status').value = 'active';
    $('f-remark').value = '';
    updateHint();
    $('dlg-share').showModal();
  }

  function openEdit(s) {
    creating = false;
    editing = s;
    $('share-title').textContent = '更新二维码分享 — ' + s.key;
    $('f-total').value = toGB(s.total_traffic);
    $('f-expire').value = s.expire_at ? String(s.expire_at).slice(0, 10) : '';
    // An "expired" share matches no choice and leaves the status unset.
    $('f-status').value = s.status;
    if ($('f-status').value !== s.status) $('f-status').selectedIndex = -1;
    $('f-remark').value = s.remark || '';
    updateHint();
    $('dlg-share').showModal();
  }

  function saveShare() {
    var total = gbToBytes(Number($('f-total').value));
    var expire = $('f-expire').value;
    var status = $('f-status').value;
    var remark = $('f-remark').value.trim();
    var done;
    if (creating) {
      var key = $('share-form').dataset.key;
      var body = { key: key, used_traffic: 0, total_traffic: total, status: status, remark: remark };
      if (expire) body.expire_at = expire;
      done = api('POST', '/qrcode/shares', body).then(function () {
        showMessage('创建成功: key=' + key, false);
      });
    } else {
      done = Promise.resolve().then(function () {
        if (!editing) throw new Error('未选择要更新的记录');
        var upd = { total_traffic: total, status: status, remark: remark };
        if (expire) upd.expire_at = expire;
        return api('PUT', sharePath(editing.key), upd);
      }).then(function () {
        showMessage('更新成功', false);
      });
    }
    return done.then(function () {
      $('dlg-share').close();
      editing = null;
      return loadShares();
    }).catch(function (err) {
      window.alert(err.message);
    });
  }

  // ---- delete ----

  function deleteShare(s) {
    if (!window.confirm('确定删除 key=' + s.key + ' 吗？')) return;
    api('DELETE', sharePath(s.key)).then(function () {
      showMessage('删除成功', false);
      return loadShares();
    }).catch(function (err) {
      showMessage('删除失败: ' + err.message, true);
    });
  }

  // ---- QR ----

  function openQR(s) {
    var png = sharePath(s.key, '/qrcode.png');
    var now = Date.now();
    var content = mintBaseURL + '/qrcode/mint/' + encodeURIComponent(s.key) + '?' +
      new URLSearchParams({ token_key: s.token_key || '' }).toString();
    $('qr-title').textContent = '分享二维码 — ' + s.key;
    $('qr-img').src = png + '?t=' + now;
    $('qr-payload').textContent = JSON.stringify({ type: 9, content: content }) +
      '\n\n扫码后请求 content 中的 URL，并附加 owner 参数';
    var a = $('qr-download');
    a.href = png + '?download=1&t=' + now;
    a.setAttribute('download', 'share-' + s.key + '-qrcode.png');
    $('dlg-qr').showModal();
  }

  // ---- tokens ----

  function setTokenRows(html) { $('tokens-body').innerHTML = html; }

  function openTokens(s) {
    $('tokens-title').textContent = 'Token 列表 — ' + s.key;
    setTokenRows('<tr><td class="empty" colspan="4">加载中…</td></tr>');
    $('dlg-tokens').showModal();
    api('GET', sharePath(s.key, '/tokens')).then(function (list) {
      if (!Array.isArray(list) || list.length === 0) {
        setTokenRows('<tr><td class="empty" colspan="4">暂无 token</td></tr>');
        return;
      }
      setTokenRows(list.map(function (t, i) {
        var created = String(t.created_at || '').replace('T', ' ').slice(0, 19);
        return '<tr><td>' + (i + 1) + '</td><td>' + escapeHTML(t.owner) + '</td>' +
          '<td class="mono">' + escapeHTML(t.token) + '</td><td>' + escapeHTML(created) + '</td></tr>';
      }).join(''));
    }).catch(function (err) {
      setTokenRows('<tr><td class="empty" colspan="4">' + escapeHTML('加载失败: ' + err.message) + '</td></tr>');
    });
  }

  // ---- start ----

  function loadConfig() {
    return api('GET', '/qrcode/config').then(function (cfg) {
      if (cfg && cfg.mint_base_url) mintBaseURL = stripSlash(String(cfg.mint_base_url));
    }).catch(function () { /* the page's own origin stays the mint base */ });
  }

  function start() {
    $('btn-create').addEventListener('click', openCreate);
    $('btn-refresh').addEventListener('click', loadShares);
    $('share-body').addEventListener('click', onTableClick);
    $('f-total').addEventListener('input', updateHint);
    $('share-form').addEventListener('submit', function (ev) {
      ev.preventDefault();
      saveShare();
    });
    $('share-cancel').addEventListener('click', function () { $('dlg-share').close(); editing = null; });
    $('qr-close').addEventListener('click', function () { $('dlg-qr').close(); });
    $('tokens-close').addEventListener('click', function () { $('dlg-tokens').close(); });
    loadConfig();
    loadShares();
  }

  start();
})();
