// A question that the platform asks over the app's window, as the phone's own questions sit over
// the app: the game dims behind a message and two buttons and takes no input until the question
// ends. Tab moves between the buttons, Enter chooses, Escape puts the question away.
#pragma once

#include <functional>
#include <string>

struct UIAlertQuestion {
    std::string message;
    std::string declineTitle;  // the first button, where the focus starts
    std::string acceptTitle;
};

// Asks once the app's first screen has settled (UIApplicationFirstScreenDidSettleNotification),
// over the app's first window; may be called from any thread. `answered` runs once, on the main
// thread: true for the accept button, false for the decline button or Escape. A question whose
// window goes first (the app quits) is never answered.
void UIAlertPresent(UIAlertQuestion question, std::function<void(bool accepted)> answered);
