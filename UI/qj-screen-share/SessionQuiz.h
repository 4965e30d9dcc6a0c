// Questions of a session. On a host: the set-up of a question for chosen members and
// the census of their answers, which writes what was answered when the question ends,
// by its stop button or with the session; a question that ends, or whose census is
// closed, ends for the members asked too. On a viewer: the answer dialog of the host's
// question, one at a time and no faster than anyone can answer them, docked where it
// covers the least of the picture, and closed with "答题已结束" when the host ends it.
//
// The dialogs are the session's (SessionDialogs): they run no loop of their own and
// go when the session ends, the census writing its answers first.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "MeetingUser.h"
#include "QuestionRateLimit.h"
#include "SessionFeature.h"

class AnswerDialog;
class CensusAnswerDialog;
class QuestionTypeDialog;

class SessionQuiz : public SessionFeature {
    Q_OBJECT
public:
    using SessionFeature::SessionFeature;

    // A host that starts reports its members' answers here.
    void OnHostMade(MeetingHost& host) override;

    // Host: sets up a question for users; one question at a time, asked only if a
    // share still runs once it is set up.
    void StartQuestion(const std::vector<MeetingUser>& users);
    // Viewer: the host asks a question of this kind (QuestionType) under its id; its
    // text (title, empty when the host sent none) is shown above the choices.
    void ShowQuestion(int type, const std::string& questionId, const QString& title);
    // Viewer: the host's question of that id takes no more answers: its answer dialog,
    // if open, closes with "答题已结束". Any other id changes nothing.
    void EndQuestion(const std::string& questionId);

private:
    // The members asked the open question are told that it ended (once).
    void EndAskedQuestion();
    // The host's choice in the question set-up, for the members chosen before it.
    void AskQuestion(const QuestionTypeDialog& setUp, int result, const std::vector<MeetingUser>& users);
    void OnAnswer(uint userId, uint questionId, const QString& answer);

    QPointer<QuestionTypeDialog> questionSetUp_;
    QPointer<CensusAnswerDialog> census_;
    // The question asked on this host that its members have not yet been told ended,
    // 0 for none, and the members it was asked of.
    uint askedQuestion_ = 0;
    std::vector<uint32_t> askedMembers_;
    QPointer<AnswerDialog> answerDialog_;
    // The id of the question the answer dialog answers.
    std::string answerQuestionId_;
    // Questions a host may make this viewer show.
    QuestionRateLimit questionRate_;
};
