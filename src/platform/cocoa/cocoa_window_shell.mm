// The window shell on macOS: one NSWindow holding one WKWebView that shows the embedded page
// from the app's own address scheme. Plumbing only: what is served, said and allowed is
// decided by the portable shell protocol. Built with ARC.

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <WebKit/WebKit.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/shell/look.h"
#include "platform/shell/protocol.h"
#include "platform/shell/window_shell.h"
#include "platform/thread_per_job.h"

namespace {

NSString* ns_text(std::string_view text) {
  NSString* made = [[NSString alloc] initWithBytes:text.data()
                                            length:text.size()
                                          encoding:NSUTF8StringEncoding];
  return made != nil ? made : @"";
}

std::string std_text(NSString* text) {
  if (text == nil) return {};
  const char* bytes = text.UTF8String;
  return bytes != nullptr ? std::string(bytes) : std::string();
}

bool shows_app_page(WKWebView* view) {
  return view != nil && tolvane::is_app_address(std_text(view.URL.absoluteString));
}

// Runs `work` on the main thread's queue, whichever thread asks.
void on_main_queue(void (^work)(void)) {
  // Worker threads have no autorelease pool of their own: what AppKit autoreleases here would
  // otherwise live until the thread ends.
  @autoreleasepool {
    [[NSOperationQueue mainQueue] addOperationWithBlock:work];
  }
}

}  // namespace

// Serves every request of the app's scheme at once, so a task is never stopped half way.
@interface TolvaneSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithApp:(const tolvane::ShellApp*)app;
@end

@implementation TolvaneSchemeHandler {
  const tolvane::ShellApp* _app;
}

- (instancetype)initWithApp:(const tolvane::ShellApp*)app {
  if ((self = [super init])) _app = app;
  return self;
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  (void)webView;
  NSURL* url = task.request.URL;
  if (url == nil) {
    [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain
                                               code:NSURLErrorBadURL
                                           userInfo:nil]];
    return;
  }
  const tolvane::PageResponse page =
      tolvane::serve_page(*_app, std_text(url.absoluteString), std_text(url.path));
  NSMutableDictionary<NSString*, NSString*>* headers = [NSMutableDictionary dictionary];
  for (const auto& [name, value] : page.headers) headers[ns_text(name)] = ns_text(value);
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                            statusCode:page.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:headers];
  [task didReceiveResponse:response];
  [task didReceiveData:[NSData dataWithBytes:page.body.data() length:page.body.size()]];
  [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Every task finishes inside startURLSchemeTask; there is nothing left to stop.
  (void)webView;
  (void)task;
}

@end

// Commands from the page: each message is answered exactly once, on the main queue.
@interface TolvaneBridge : NSObject <WKScriptMessageHandlerWithReply>
- (instancetype)initWithHandler:(tolvane::CommandHandler)handler;
@end

@implementation TolvaneBridge {
  tolvane::CommandHandler _handler;
}

- (instancetype)initWithHandler:(tolvane::CommandHandler)handler {
  if ((self = [super init])) _handler = std::move(handler);
  return self;
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable, NSString* _Nullable))replyHandler {
  (void)controller;
  std::optional<std::string> text;
  if ([message.body isKindOfClass:[NSString class]]) text = std_text((NSString*)message.body);
  const bool from_app_page =
      message.frameInfo.isMainFrame &&
      tolvane::is_app_address(std_text(message.frameInfo.request.URL.absoluteString)) &&
      shows_app_page(message.webView);
  void (^answer)(id _Nullable, NSString* _Nullable) = [replyHandler copy];
  // Answered on a worker thread: the Objective-C objects made there live in a pool of their own.
  tolvane::Reply reply([answer](tolvane::Result<std::string> result) {
    @autoreleasepool {
      NSString* envelope = ns_text(tolvane::reply_envelope(result));
      on_main_queue(^{
        answer(envelope, nil);
      });
    }
  });
  tolvane::dispatch_bridge_message(_handler, from_app_page, text, std::move(reply));
}

@end

// The page never leaves the app's own files and never opens a window.
@interface TolvaneNavigationGuard : NSObject <WKNavigationDelegate, WKUIDelegate>
@end

@implementation TolvaneNavigationGuard

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  (void)webView;
  // No target frame: the page asked for a new window.
  const tolvane::Navigation kind =
      action.targetFrame == nil ? tolvane::Navigation::new_window : tolvane::Navigation::in_place;
  const bool allowed =
      tolvane::navigation_allowed(kind, std_text(action.request.URL.absoluteString));
  decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  (void)webView;
  (void)configuration;
  (void)action;
  (void)features;
  return nil;
}

@end

// Closing the window quits. Quitting answers at once, so a log-out, restart or shut-down is
// never held up; the process then ends as run_app ends it, without the static destructors that
// worker jobs still running may need.
@interface TolvaneAppDelegate : NSObject <NSApplicationDelegate>
@end

@implementation TolvaneAppDelegate

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  (void)sender;
  return YES;
}

- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  return NSTerminateNow;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  (void)notification;
  // The window's last place is kept in the user defaults.
  [[NSUserDefaults standardUserDefaults] synchronize];
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

@end

// Keeps the web view in the system's own appearance while the window shows the stored look:
// the page reads prefers-color-scheme from the view, so "System" chosen later still follows the
// computer instead of the look the window opened with.
@interface TolvaneSystemAppearance : NSObject
- (instancetype)initWithView:(WKWebView*)view;
@end

@implementation TolvaneSystemAppearance {
  __weak WKWebView* _view;
}

- (instancetype)initWithView:(WKWebView*)view {
  if ((self = [super init])) {
    _view = view;
    view.appearance = NSApp.effectiveAppearance;
    [NSApp addObserver:self forKeyPath:@"effectiveAppearance" options:0 context:nullptr];
  }
  return self;
}

- (void)dealloc {
  [NSApp removeObserver:self forKeyPath:@"effectiveAppearance"];
}

- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary<NSString*, id>*)change
                       context:(void*)context {
  (void)keyPath;
  (void)object;
  (void)change;
  (void)context;
  _view.appearance = NSApp.effectiveAppearance;
}

@end

namespace tolvane {
namespace {

class CocoaEmitter final : public EventEmitter {
 public:
  void attach(WKWebView* view) { view_ = view; }

  // Called on worker threads, which have no autorelease pool of their own.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    @autoreleasepool {
      NSString* script = ns_text(event_script(event, payload));
      __weak WKWebView* weak_view = view_;
      on_main_queue(^{
        WKWebView* view = weak_view;
        if (!shows_app_page(view)) return;  // no page to tell: the event is dropped
        [view evaluateJavaScript:script completionHandler:nil];
      });
    }
  }

 private:
  __weak WKWebView* view_ = nil;
};

// The menus every Mac app has: without them the standard shortcuts (hide, quit, copy, paste,
// close, minimise) reach neither the app nor the page. AppKit fills the Window menu's list of
// windows once it is the application's windowsMenu.
NSMenu* standard_menu(NSString* product, NSMenu* __strong* window_menu_out) {
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
  NSMenuItem* app_item = [[NSMenuItem alloc] initWithTitle:product action:nil keyEquivalent:@""];
  NSMenu* app_menu = [[NSMenu alloc] initWithTitle:product];
  [app_menu addItemWithTitle:[@"About " stringByAppendingString:product]
                      action:@selector(orderFrontStandardAboutPanel:)
               keyEquivalent:@""];
  [app_menu addItem:[NSMenuItem separatorItem]];
  [app_menu addItemWithTitle:[@"Hide " stringByAppendingString:product]
                      action:@selector(hide:)
               keyEquivalent:@"h"];
  NSMenuItem* hide_others = [[NSMenuItem alloc] initWithTitle:@"Hide Others"
                                                       action:@selector(hideOtherApplications:)
                                                keyEquivalent:@"h"];
  hide_others.keyEquivalentModifierMask = NSEventModifierFlagOption | NSEventModifierFlagCommand;
  [app_menu addItem:hide_others];
  [app_menu addItemWithTitle:@"Show All"
                      action:@selector(unhideAllApplications:)
               keyEquivalent:@""];
  [app_menu addItem:[NSMenuItem separatorItem]];
  [app_menu addItemWithTitle:[@"Quit " stringByAppendingString:product]
                      action:@selector(terminate:)
               keyEquivalent:@"q"];
  app_item.submenu = app_menu;
  [bar addItem:app_item];

  NSMenuItem* edit_item = [[NSMenuItem alloc] initWithTitle:@"Edit" action:nil keyEquivalent:@""];
  NSMenu* edit_menu = [[NSMenu alloc] initWithTitle:@"Edit"];
  [edit_menu addItemWithTitle:@"Cut" action:@selector(cut:) keyEquivalent:@"x"];
  [edit_menu addItemWithTitle:@"Copy" action:@selector(copy:) keyEquivalent:@"c"];
  [edit_menu addItemWithTitle:@"Paste" action:@selector(paste:) keyEquivalent:@"v"];
  [edit_menu addItemWithTitle:@"Select All" action:@selector(selectAll:) keyEquivalent:@"a"];
  edit_item.submenu = edit_menu;
  [bar addItem:edit_item];

  NSMenuItem* window_item = [[NSMenuItem alloc] initWithTitle:@"Window"
                                                       action:nil
                                                keyEquivalent:@""];
  NSMenu* window_menu = [[NSMenu alloc] initWithTitle:@"Window"];
  [window_menu addItemWithTitle:@"Minimize"
                         action:@selector(performMiniaturize:)
                  keyEquivalent:@"m"];
  [window_menu addItemWithTitle:@"Zoom" action:@selector(performZoom:) keyEquivalent:@""];
  [window_menu addItemWithTitle:@"Close" action:@selector(performClose:) keyEquivalent:@"w"];
  [window_menu addItem:[NSMenuItem separatorItem]];
  [window_menu addItemWithTitle:@"Bring All to Front"
                         action:@selector(arrangeInFront:)
                  keyEquivalent:@""];
  window_item.submenu = window_menu;
  [bar addItem:window_item];
  *window_menu_out = window_menu;
  return bar;
}

NSColor* ns_color(WindowColor color) {
  return [NSColor colorWithSRGBRed:color.red / 255.0
                             green:color.green / 255.0
                              blue:color.blue / 255.0
                             alpha:1.0];
}

// The stored look before the page loads: the window's appearance and colour, and a web view
// that draws nothing of its own (white otherwise) until the page's first paint.
void show_stored_look(NSWindow* window, WKWebView* view, std::string_view theme) {
  NSColor* dark = ns_color(kDarkWindowColor);
  NSColor* light = ns_color(kLightWindowColor);
  NSColor* color = nil;
  if (theme == "dark" || theme == "light") {
    window.appearance = [NSAppearance
        appearanceNamed:theme == "dark" ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua];
    color = theme == "dark" ? dark : light;
  } else {
    // Resolved whenever AppKit draws, so it follows the system's look as the page does.
    color = [NSColor colorWithName:nil
                   dynamicProvider:^NSColor*(NSAppearance* appearance) {
                     NSAppearanceName best = [appearance bestMatchFromAppearancesWithNames:@[
                       NSAppearanceNameAqua, NSAppearanceNameDarkAqua
                     ]];
                     return [best isEqualToString:NSAppearanceNameDarkAqua] ? dark : light;
                   }];
  }
  window.backgroundColor = color;
  // macOS 11 has no public switch; the key names WebKit's own drawsBackground setting.
  if ([view respondsToSelector:NSSelectorFromString(@"_setDrawsBackground:")]) {
    [view setValue:[NSNumber numberWithBool:NO] forKey:@"drawsBackground"];
  }
  if (@available(macOS 12.0, *)) view.underPageBackgroundColor = color;
}

}  // namespace

Result<void> run_window_shell(const ShellApp& app) {
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    if (application == nil) return fail("the window system could not be started");
    // The delegates live as long as the loop runs: AppKit and WebKit hold some of them weakly.
    TolvaneAppDelegate* app_delegate __attribute__((objc_precise_lifetime)) =
        [[TolvaneAppDelegate alloc] init];
    application.delegate = app_delegate;
    NSString* product = ns_text(app.window.title);
    NSMenu* window_menu = nil;
    application.mainMenu = standard_menu(product, &window_menu);
    application.windowsMenu = window_menu;

    // Worker jobs may still run when the loop ends and the process quits; the job threads and
    // the emitter they reach are left alive on purpose (the emitter holds the view weakly).
    auto* jobs = new ThreadPerJob();
    auto* emitter = new CocoaEmitter();

    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    // Nothing of the page is kept on disk: no cache, no storage.
    configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
    configuration.preferences.javaScriptCanOpenWindowsAutomatically = NO;
    TolvaneSchemeHandler* scheme __attribute__((objc_precise_lifetime)) =
        [[TolvaneSchemeHandler alloc] initWithApp:&app];
    [configuration setURLSchemeHandler:scheme forURLScheme:ns_text(kAppScheme)];
    WKUserContentController* content = configuration.userContentController;
    [content
        addUserScript:[[WKUserScript alloc] initWithSource:ns_text(bridge_script(app))
                                             injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                          forMainFrameOnly:YES]];
    TolvaneBridge* bridge __attribute__((objc_precise_lifetime)) =
        [[TolvaneBridge alloc] initWithHandler:app.make_handler(*emitter, *jobs)];
    [content addScriptMessageHandlerWithReply:bridge
                                 contentWorld:WKContentWorld.pageWorld
                                         name:ns_text(kBridgeHandler)];

    const NSRect frame = NSMakeRect(0, 0, app.window.width, app.window.height);
    WKWebView* view = [[WKWebView alloc] initWithFrame:frame configuration:configuration];
    if (view == nil) return fail("the web view could not be created");
    TolvaneNavigationGuard* guard __attribute__((objc_precise_lifetime)) =
        [[TolvaneNavigationGuard alloc] init];
    view.navigationDelegate = guard;
    view.UIDelegate = guard;
    emitter->attach(view);

    NSWindow* window = [[NSWindow alloc]
        initWithContentRect:frame
                  styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                            NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable
                    backing:NSBackingStoreBuffered
                      defer:NO];
    if (window == nil) return fail("the window could not be created");
    window.releasedWhenClosed = NO;
    window.title = product;
    window.contentMinSize = NSMakeSize(app.window.min_width, app.window.min_height);
    window.contentView = view;
    show_stored_look(window, view, app.theme);
    TolvaneSystemAppearance* system_appearance __attribute__((objc_precise_lifetime)) =
        [[TolvaneSystemAppearance alloc] initWithView:view];
    // Where the person left it last time, else centred (a window made at 0,0 would otherwise
    // open at the screen's bottom-left corner). AppKit keeps the place up to date from here on.
    NSString* frame_name = @"TolvaneMainWindow";
    if (![window setFrameUsingName:frame_name]) [window center];
    [window setFrameAutosaveName:frame_name];

    NSURL* entry = [NSURL URLWithString:ns_text(entry_address(app.window))];
    if (entry == nil) return fail("the page address could not be formed");
    [view loadRequest:[NSURLRequest requestWithURL:entry]];
    [window makeKeyAndOrderFront:nil];
    [application activateIgnoringOtherApps:YES];
    [application run];
  }
  return {};
}

}  // namespace tolvane
